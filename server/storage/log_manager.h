// CLogManager: owns the log database (one connection) with its two record
// sets, [LogTab] for the log lines and [Warnings] for the warnings log, and
// is where every log line of the server goes. Log stamps a line with the
// local time, shows it in the main window while one is set and has a window
// handle, then appends it to [LogTab] while that set is open.
//
// Nothing is lost while the database is away: a line or warning that cannot
// be written waits, in order, in a bounded queue (kPendingLines,
// kPendingWarnings; a full queue drops its oldest entry and says so once) and
// is written, oldest first, when the database answers again. Every Log and
// AddWarning tries first, at most once per retry interval
// (a SQLite file held elsewhere makes each attempt wait for the busy
// time-out), and so do FlushPending and Close. While entries wait, new ones
// go behind them, so the tables keep insertion order = time order. The end
// of an outage logs how many lines and warnings were written late (and how
// many were dropped); Close reports what still could not be written on
// stderr and in the main window. GetWarnings lists the warnings still
// waiting after the stored ones.
//
// Failures are reported in message boxes captioned with the program's name
// ("Datenbank-Exception" for database errors, "An unknown error has
// occured!!" for anything else) and end the operation; nothing escapes to
// the caller. A database that is away gives one box for the outage: later
// failures before it answers again are silent. A set that failed to open
// stays closed for the run; the steps that need it are skipped.
//
// Ownership: the connection, both sets and the queues are owned; the main
// window is borrowed and must be cleared before it is destroyed. UI thread
// only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/records.h"
#include "platform/database.h"
#include "server/core/server_context.h"
#include "server/storage/log_message_tab.h"
#include "server/storage/log_warning_tab.h"
#include "server/storage/log_window.h"
#include "server/storage/pending_writes.h"
#include "server/storage/retry_gate.h"

namespace ostrel {

class CLogManager {
public:
    // Lines kept while [LogTab] cannot be written: about 40 hours of a server
    // that one client asks once a minute (some 20 lines a minute), 8 hours of
    // a busy one. A typical line takes under 160 bytes here (about 8 MiB in
    // all); lines of 255 four-byte characters would take some 55 MiB.
    static constexpr std::size_t kPendingLines = 50000;
    // Warnings kept while [Warnings] cannot be written (under 100 bytes each).
    static constexpr std::size_t kPendingWarnings = 1000;
    // After a failed write the next attempt waits this long, as the database
    // layer waits before it reconnects; each further failure in a row doubles
    // the wait, up to a minute (CRetryGate).
    static constexpr std::chrono::milliseconds kRetryInterval = CDatabase::kReconnectInterval;

    // The context gives the log connect string when Open runs.
    explicit CLogManager(IServerContext& context);
    virtual ~CLogManager();
    CLogManager(const CLogManager&) = delete;
    CLogManager& operator=(const CLogManager&) = delete;

    // Opens the connection with the log connect string, then [LogTab], then
    // [Warnings]. A failure leaves the failing set and the ones after it closed.
    void Open();
    // Writes what waits (one last attempt), reports what still could not be
    // written, then closes and frees both sets; later lines are no longer
    // stored.
    void Close();

    void SetMainWindow(ILogWindow* window);
    void ClearMainWindow();

    // Shows the line in the main window, then stores it. A message longer than
    // the column's 255 characters is stored cut to 255; the window shows it whole.
    // Never throws.
    void Log(const std::string& message, int priority);

    // Appends a warnings-log row with the current time; stores nothing while
    // the warnings set is not open.
    void AddWarning(int type, const std::string& userName);
    // Every row of the warnings log, oldest first (empty for an empty table),
    // then the warnings still waiting to be written; null while the warnings
    // set is not open or when reading fails.
    std::unique_ptr<std::vector<CLogWarningData>> GetWarnings();

    // Removes at most maxRows of the oldest [LogTab] rows that are more than
    // maxAge seconds old, as CLogPruneRule decides from their times (age
    // counted from the earlier of now and the newest row's time; a row whose
    // time cannot be read or lies in the future is as old as the next usable
    // one); returns how many it removed (0: nothing more to remove now).
    // Reads the rows' times from the start of the key (beyond maxRows only
    // while unusable times leave the count open) and deletes by key in one
    // statement. Never touches [Warnings]; skipped (0) while the retry
    // interval runs after a failure. Failures are reported as for Log and
    // give 0. Never throws.
    long PruneLogBatch(std::int64_t now, std::int64_t maxAge, int maxRows);

    // Writes the waiting lines and warnings when the retry interval allows.
    // Never throws.
    void FlushPending();
    // Lines and warnings waiting to be written.
    std::size_t PendingCount() const { return m_pendingLines.Size() + m_pendingWarnings.Size(); }

    // For tests: the retry interval and the queues' bounds.
    void SetRetryInterval(std::chrono::milliseconds interval) { m_retry.SetInterval(interval); }
    void SetPendingCapacity(std::size_t lines, std::size_t warnings);

private:
    struct PendingLine {
        std::uint8_t priority = 0;
        std::string timeText;
        std::string message;
    };
    struct PendingWarning {
        std::string timeText;
        std::int32_t type = 0;
        std::string user;
    };

    void ShowInWindow(const std::string& message, const std::string& timeText, int priority);
    void InsertLine(const PendingLine& line);
    void InsertWarning(const PendingWarning& warning);
    // Writes entry behind what waits, or queues it when it cannot.
    template <class Entry>
    void Store(Entry entry, void (CLogManager::*insert)(const Entry&),
               void (CLogManager::*queue)(Entry));
    void QueueLine(PendingLine line);
    void QueueWarning(PendingWarning warning);
    // Writes what waits; false when something still waits.
    bool TryFlush();
    // A write or read failed: the next attempt waits; one box per outage.
    void NoteFailure();
    // Logs the end of an outage once nothing waits and the database answered.
    void ReportOutageEnd();
    // Reports and forgets what could not be written at all.
    void ReportUnstored();

    IServerContext& m_context;
    CDatabase m_database;
    std::unique_ptr<CLogMessageTab> m_pLogMessageTab;
    std::unique_ptr<CLogWarningTab> m_pLogWarningTab;
    ILogWindow* m_pMainWindow = nullptr;
    CPendingWrites<PendingLine> m_pendingLines{kPendingLines};
    CPendingWrites<PendingWarning> m_pendingWarnings{kPendingWarnings};
    CRetryGate m_retry{kRetryInterval};
    bool m_outageReported = false;  // the box of the current outage was shown
};

}  // namespace ostrel
