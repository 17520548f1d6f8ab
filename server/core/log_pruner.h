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
// A line's age is measured on a time line that the wall clock alone cannot
// move. The lines that earlier runs left (CLogManager::EarlierLines, read
// before this run wrote) are aged from the newest of them plus the boot-clock
// time since this pruner started; the lines of this run from the wall clock
// at the start plus that time. Neither reference is later than the wall clock
// now, so a clock set ahead deletes nothing recent and a clock set back only
// delays pruning. Lines of this run are aged their way only once every
// earlier line is gone; an earlier newest time that cannot be read keeps the
// earlier lines. Until the log manager knows the earlier lines (the log not
// open yet) the pass waits, asking again every kWaitForLogMs. So, once
// LogKeepDays of running have passed, every line older than that is gone.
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
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace ostrel {

class CServerCore;

class CLogPruner : public QObject {
    Q_OBJECT
public:
    // Rows per batch: a batch of this size takes a few milliseconds on
    // SQLite (see bench/prune_bench.cpp).
    static constexpr int kBatchRows = 500;
    static constexpr int kDayMs = 24 * 60 * 60 * 1000;
    // How often a pass asks again whether the earlier lines are known.
    static constexpr int kWaitForLogMs = 1000;

    explicit CLogPruner(CServerCore& core, QObject* parent = nullptr);

    // The start of the time line, a pass now, then one a day.
    void Start();
    bool IsRunning() const { return m_running; }

    // For tests, set before Start: the wall clock ("now" in seconds since
    // 1970; std::time by default) and the boot clock (BootClockNow by
    // default). The day timer (its timeout starts a pass) and the batches
    // run so far.
    void SetClock(std::function<std::int64_t()> now) { m_now = std::move(now); }
    void SetBootClock(std::function<std::chrono::milliseconds()> boot) { m_boot = std::move(boot); }
    const QTimer& GetDayTimer() const { return m_dayTimer; }
    int GetBatchCount() const { return m_batches; }

private:
    void BeginPass();
    void RunBatch();
    // Takes the earlier lines once the log manager knows them; false before.
    bool TakeEarlierLines();
    void EndPass();

    CServerCore& m_core;
    std::function<std::int64_t()> m_now;
    std::function<std::chrono::milliseconds()> m_boot;
    QTimer m_dayTimer;
    QTimer m_batchTimer;
    bool m_running = false;
    int m_keepDays = 0;
    long m_removed = 0;
    int m_batches = 0;
    // The time line: the wall and boot clocks at Start.
    std::int64_t m_startWall = 0;
    std::chrono::milliseconds m_startBoot{0};
    // The earlier lines as taken: their newest time and how many are left.
    bool m_earlierTaken = false;
    long m_earlierRows = 0;
    std::optional<std::int64_t> m_earlierNewest;
    long m_earlierLeft = 0;
};

}  // namespace ostrel
