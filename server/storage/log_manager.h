// Floor 3 of server/: storage. May include server/settings and server/context.
//
// CLogManager: owns the log database (one connection) with its two record
// sets, [LogTab] for the log lines and [Warnings] for the warnings log, and
// is where every log line of the server goes. The database is used only by
// the manager's own worker thread (CDatabaseWorker, "log worker"); the UI
// thread never waits for it.
//
// UI thread: Log stamps a line with the local time, shows it in the main
// window at once while one is set and has a window handle, and hands the row
// to the log worker; AddWarning hands a warnings-log row over the same way.
// Both can be called at any time and never wait. GetWarnings and
// PruneLogBatch are asked of the worker and answered on the UI thread
// (CMainThreadQueue), dropped when the asker is gone. Lines that the worker
// logs itself come back to the UI thread and are logged there in the
// worker's order, so the window and [LogTab] show them as logged.
//
// Log worker: it opens the connection and both sets when Open has started it,
// and again in the background, at the retry interval, while that fails. It
// writes what was handed over, oldest first, in bounded batches between its
// jobs. A line or warning that cannot be written (database away, not open
// yet) waits, in order, in a bounded queue (kPendingLines,
// kPendingWarnings; a full queue drops its oldest entry and says so once)
// and is written when the database answers again, exactly once: each batch
// marks itself in [BatchMarks] (CBatchMarker, writers "LogTab" and
// "Warnings"), and a batch whose commit answer was lost with the connection
// is looked up there before anything is written again (CPendingWrites).
// Where the marker table cannot be made, that is logged once and such a
// batch is written again (a duplicate, never a loss). After a failure the next attempt, read or
// write, waits for the retry interval (CRetryGate). The end of an outage logs how many lines and
// warnings were written late (and how many were dropped).
//
// Failures are reported in message boxes captioned with the program's name
// ("Datenbank-Exception" for database errors, "An unknown error has
// occured!!" for anything else), one per outage; a box raised on the worker
// is handed to the UI thread. Nothing escapes to the caller.
//
// Close (UI thread) lets the worker write what it holds, with one last
// attempt whatever the retry interval, within CDatabaseWorker::kStopBound;
// then the sets close, and what still could not be written is reported on
// stderr and in the main window. Later lines are only shown.
//
// The worker-side operations (PruneLogBatch and GetWarnings without
// arguments) run on the log worker; called on another thread once the worker
// runs, they run there and block the caller until done (tests, tools).
//
// Ownership: the connection, both sets, the queues and the worker are owned;
// the main window is borrowed and must be cleared before it is destroyed;
// the context is borrowed and must outlive the manager.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/net_message.h"
#include "common/records.h"
#include "platform/database.h"
#include "server/context/server_context.h"
#include "server/storage/database_worker.h"
#include "server/storage/log_message_tab.h"
#include "server/storage/log_warning_tab.h"
#include "server/storage/log_window.h"
#include "server/storage/main_thread_queue.h"
#include "server/storage/pending_writes.h"
#include "server/storage/retry_gate.h"

class QObject;

namespace ostrel {

// What the log worker reads of the warnings log: the newest entries, oldest
// first, and how many the log holds in all.
struct WarningList {
    std::vector<CLogWarningData> entries;
    std::size_t total = 0;
    // Older entries were left out.
    bool IsCut() const { return total > entries.size(); }
};

class CLogManager {
public:
    // Lines kept while [LogTab] cannot be written: about 40 hours of a server
    // that one client asks once a minute (some 20 lines a minute), 8 hours of
    // a busy one. A typical line takes under 160 bytes here (about 8 MiB in
    // all); lines of 255 four-byte characters would take some 55 MiB.
    static constexpr std::size_t kPendingLines = 50000;
    // Warnings kept while [Warnings] cannot be written (under 100 bytes each).
    static constexpr std::size_t kPendingWarnings = 1000;
    // After a failed attempt the next one waits this long, as the database
    // layer waits before it reconnects; each further failure in a row doubles
    // the wait, up to a minute (CRetryGate).
    static constexpr std::chrono::milliseconds kRetryInterval = CDatabase::kReconnectInterval;
    // Rows the worker writes in one go before it looks at its jobs again.
    static constexpr std::size_t kWriteBatch = 200;

    // The context gives the log connect string when Open runs.
    explicit CLogManager(IServerContext& context);
    virtual ~CLogManager();
    CLogManager(const CLogManager&) = delete;
    CLogManager& operator=(const CLogManager&) = delete;

    // ---- UI thread

    // Starts the log worker, which opens the connection with the log connect
    // string, then [LogTab], then [Warnings] (again later while that fails).
    // From now on lines and warnings are stored.
    void Open();
    // Writes what waits (see above), reports what still could not be
    // written, then closes and frees both sets; later lines are only shown.
    // False when the worker did not end in time (LeftBehind).
    bool Close();
    // Close ran out of time: the worker still waits for the database, and
    // this manager must outlive the process's other work.
    bool LeftBehind() const { return m_worker.LeftBehind(); }

    void SetMainWindow(ILogWindow* window);
    void ClearMainWindow();

    // Shows the line in the main window, then hands it over to be stored. A
    // message longer than the column's 255 characters is stored cut to 255;
    // the window shows it whole. Never throws.
    void Log(const std::string& message, int priority);
    // Log with the time text given (a line logged earlier on a worker).
    void LogStamped(const std::string& message, const std::string& timeText, int priority);

    // Hands a warnings-log row with the current time over to be stored.
    void AddWarning(int type, const std::string& userName);
    // Asks the log worker for the warnings log (GetWarnings below) and hands
    // the list (null: cannot be read) to done, tied to context, within
    // deadline (zero: however long it takes).
    void GetWarnings(QObject* context, std::chrono::milliseconds deadline,
                     std::function<void(Answer<std::shared_ptr<WarningList>>)> done);
    // Asks the log worker for one pruning batch (PruneLogBatch below).
    void PruneLogBatch(std::int64_t now, std::int64_t maxAge, int maxRows, QObject* context,
                       std::function<void(Answer<long>)> done);

    // Lines and warnings waiting to be written. Any thread.
    std::size_t PendingCount() const { return m_pendingLines.Size() + m_pendingWarnings.Size(); }
    std::size_t PendingLineCount() const { return m_pendingLines.Size(); }
    std::size_t PendingWarningCount() const { return m_pendingWarnings.Size(); }
    // The log as this run found it: its rows and the time of its newest row
    // (nullopt: no row, or a time that cannot be read), read on the worker
    // when [LogTab] is first opened after Open, before any line is written.
    // nullopt until then. Any thread.
    struct EarlierLines {
        long rows = 0;
        std::optional<std::int64_t> newest;
    };
    std::optional<EarlierLines> GetEarlierLines() const;

    // Runs answered on the worker after the jobs posted before it: a cheap
    // sign that the worker still takes jobs (the service's watchdog). Any
    // thread; answered must be safe to run on the worker.
    void Probe(std::function<void()> answered) { m_worker.Post(std::move(answered)); }
    // For tests and benchmarks: waits until the worker has nothing to do now
    // and what it handed back has run; false when timeout passed first.
    bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // For tests: the retry interval and the queues' bounds.
    void SetRetryInterval(std::chrono::milliseconds interval);
    void SetPendingCapacity(std::size_t lines, std::size_t warnings);
    // For tests: the most entries GetWarnings hands out (kMaxWarningsSent
    // unless set). Any thread.
    void SetWarningsLimit(std::size_t limit) { m_warningsLimit = limit; }

    // ---- Log worker thread (see above for other threads)

    // The newest entries of the warnings log, at most kMaxWarningsSent (see
    // SetWarningsLimit), oldest first: the rows of [Warnings], then the
    // warnings still waiting to be written, with the count of both in total.
    // Only those rows are read, newest first by key from the end of the
    // table, whatever its size; each text is cut to
    // CNetMessage::kMaxWarningTextLength Windows-1252 bytes, so the list
    // always fits one 1502. Null while the warnings set is not open, while
    // the retry interval runs after a failure, or when reading fails.
    std::unique_ptr<WarningList> GetWarnings();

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

    // UI thread.
    void ShowInWindow(const std::string& message, const std::string& timeText, int priority);
    void QueueLine(PendingLine line);
    void QueueWarning(PendingWarning warning);
    // Wakes the worker once the event loop has its next turn.
    void WakeSoon();
    // Reports and forgets what could not be written at all.
    void ReportUnstored();

    // Log worker.
    bool OnWorker() const;
    std::optional<CDatabaseWorker::Clock::time_point> WriteWaiting();
    // Opens what is not open yet; false when something failed.
    bool OpenSets();
    // Reads EarlierLines from the open [LogTab] once after Open.
    void ReadEarlierLines();
    void InsertLine(const PendingLine& line);
    void InsertWarning(const PendingWarning& warning);
    // Both sets are open and both markers were tried.
    bool AllOpen() const;
    // Opens marker unless tried; logs once when a marker cannot be opened.
    void OpenMarker(CBatchMarker& marker, bool& tried);
    // Writes what waits, at most batch entries of each queue, when the retry
    // interval allows; returns how many were written.
    std::size_t TryFlush(std::size_t batch);
    // A write or read failed: the next attempt waits; NoteOutage.
    void NoteFailure();
    // The first failure of an outage: one box, and what waits is late.
    void NoteOutage();
    // Logs the end of an outage once nothing late waits and the database answered.
    void ReportOutageEnd();
    // A line of the worker's own: to the UI thread, which logs it; while
    // closing, written at once and only shown there.
    void LogFromWorker(const std::string& message, int priority);
    // The last attempt and the closing of the sets, at the end.
    void FinishOnWorker();

    IServerContext& m_context;
    // Log worker (the owner's thread before Open).
    std::string m_connect;  // taken by Open
    CDatabase m_database;
    std::unique_ptr<CLogMessageTab> m_pLogMessageTab;
    std::unique_ptr<CLogWarningTab> m_pLogWarningTab;
    CBatchMarker m_lineMarker{"LogTab"};
    CBatchMarker m_warningMarker{"Warnings"};
    bool m_lineMarkerTried = false;
    bool m_warningMarkerTried = false;
    bool m_markerMissingLogged = false;
    CRetryGate m_retry{kRetryInterval};     // reads and writes
    CRetryGate m_openGate{kRetryInterval};  // opening the connection and the sets
    bool m_outageReported = false;          // the box of the current outage was shown
    bool m_closing = false;
    // Shared (thread-safe).
    CPendingWrites<PendingLine> m_pendingLines{kPendingLines};
    CPendingWrites<PendingWarning> m_pendingWarnings{kPendingWarnings};
    std::atomic<std::size_t> m_warningsLimit{CNetMessage::kMaxWarningsSent};
    mutable std::mutex m_earlierMutex;
    std::optional<EarlierLines> m_earlier;  // guarded by m_earlierMutex
    // UI thread.
    ILogWindow* m_pMainWindow = nullptr;
    bool m_storing = false;  // between Open and Close
    bool m_wakePosted = false;
    CMainThreadQueue m_replies;
    // Last: stopped first, before what it uses goes.
    CDatabaseWorker m_worker{"log worker"};
};

}  // namespace ostrel
