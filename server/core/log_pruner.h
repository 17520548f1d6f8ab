// CLogPruner: keeps the log table bounded. A pass removes the [LogTab] lines
// older than LogKeepDays days (0 keeps every line), in batches of kBatchRows
// through CServerCore::PruneLogBatch, which the log worker runs: the next
// batch is asked for (from a zero-time timer) once the last has been
// answered, so the window never waits for a batch and the log worker writes
// lines between batches. When a pass removed lines it logs "Protokoll bereinigt: <n>
// Einträge älter als <d> Tage gelöscht" at priority 0; a pass that removed
// nothing logs nothing (a daily line saying so would only add to the log).
// [Daten] and [Warnings] are never touched.
//
// Start runs a pass at once (from the event loop) and then one a day; a day
// that comes while a pass still runs adds none. LogKeepDays is read when a
// pass begins, so a changed value counts from the next pass on. Batches run
// under a ScopedBoxDeferral, like every timer handler of the window.
//
// Borrows the core (which must outlive it). UI thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

namespace ostrel {

class CServerCore;

class CLogPruner : public QObject {
    Q_OBJECT
public:
    // Rows per batch: a batch of this size takes a few milliseconds on
    // SQLite (see bench/prune_bench.cpp).
    static constexpr int kBatchRows = 500;
    static constexpr int kDayMs = 24 * 60 * 60 * 1000;

    explicit CLogPruner(CServerCore& core, QObject* parent = nullptr);

    // A pass now, then one a day.
    void Start();
    bool IsRunning() const { return m_running; }

    // For tests: the clock ("now" in seconds since 1970; std::time by
    // default), the day timer (its timeout starts a pass) and the batches
    // run so far.
    void SetClock(std::function<std::int64_t()> now) { m_now = std::move(now); }
    const QTimer& GetDayTimer() const { return m_dayTimer; }
    int GetBatchCount() const { return m_batches; }

private:
    void BeginPass();
    void RunBatch();

    CServerCore& m_core;
    std::function<std::int64_t()> m_now;
    QTimer m_dayTimer;
    QTimer m_batchTimer;
    bool m_running = false;
    std::int64_t m_passNow = 0;  // the clock when the pass began
    int m_keepDays = 0;
    long m_removed = 0;
    int m_batches = 0;
};

}  // namespace ostrel
