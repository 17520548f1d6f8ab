// Floor 4 of server/: measurement. May include server/settings, context and
// storage.
//
// CMeasuredDataManager: owns the measured-value database (its connection and
// the [Daten] record set) and the serial reader. Open starts the reader with
// the interface of the settings and the manager's worker thread
// (CDatabaseWorker, "measured worker"), which opens the database, loads the
// rows of the last 24 hours and stores the rows measured. AutoProcessData
// takes the cycle's values (from the value source when one is set, else
// from the reader) as a new row, hands it to the worker and applies the
// black-ice, then the storm rule; GetCurrentData returns the current values
// (the last cycle's with a value source, else the reader's) with the minima
// and maxima of the last 24 hours; GetHistory returns the rows of the last
// 24 hours.
//
// Missing values (see MeasuredRow) are NULL in the table, NaN in
// CMeasuredData and CHistoryEntry (precipitation kMissingPrecipitation,
// wind fluctuation 0, which a byte cannot mark: CurrentSources says None); a
// warning rule that needs a missing value does not fire.
//
// UI thread: AutoProcessData, GetCurrentData and GetHistory are answered
// from the 24-hour window in memory (CMeasuredWindow) and never wait for the
// database: the window holds the rows loaded from the table (in the
// background, after Open) and every row measured since, stored or not. Until
// the load has come they answer from what was measured since the start;
// before that, with nothing measured, GetCurrentData has no data
// ("Messwert-Tabelle nicht geöffnet!"). When the clock went back past what
// memory holds, a walk answers from memory and the tail is loaded again in
// the background. Rows that another program appends to [Daten] while the
// server runs are seen after the next start.
//
// The window takes only rows stamped not later than now plus
// kFutureTolerance, and holds no more than CMeasuredWindow::kMaxRows rows,
// as the walk over the table reads no more: with the clock before the
// newest rows (a PC that starts at a wrong time) neither the load at Open
// nor the load after the clock went back reads more than these.
//
// The minima and maxima are those of the rows in the window, seeded by the
// first (newest) row met; a value that is not finite (missing, infinity) or
// a missing precipitation enters neither. With no value in the window they
// are missing when a missing value was met there, else the current values
// (an empty window, or only infinities).
//
// Measured worker: a database that cannot be opened (away at start-up) is
// opened again at the retry interval; a row waits, in order, in a bounded
// queue (kPendingRows) until it can be written, exactly once: each batch
// marks itself in [BatchMarks] (CBatchMarker, writer "Daten"), and a batch
// whose commit answer was lost with the connection is looked up there before
// anything is written again (CPendingWrites); where the marker table cannot
// be made, that is logged once and such a batch is written again (a
// duplicate, never a loss).
// Each row logs "Neuer Messwert-Datensatz eingefügt" (4) when written at its
// first attempt, else "Neuer Messwert-Datensatz zwischengespeichert,
// wartend: <n>" (4); these lines come from the worker, after the cycle's
// own. The first failure of an outage is logged (priority 2; a failure to
// open shows the box below instead); its end logs how many rows were written
// late and how many a full queue dropped. Close (and the destructor) gives
// what waits one last attempt within CDatabaseWorker::kStopBound; rows
// still queued are then reported through the log and on stderr.
//
// Failures while opening are message boxes (the first only); failures during
// operation are log lines through the server context (priority 2); trace
// lines have priority 4. The reader's worker thread meets the manager only
// through the reader's locked getters. The destructor closes the set and the
// connection (on the worker), then stops and joins the reader.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/records.h"
#include "platform/database.h"
#include "server/context/server_context.h"
#include "server/measurement/cycle_values.h"
#include "server/measurement/measured_window.h"
#include "server/measurement/mesured_data_tab.h"
#include "server/measurement/serial_reader.h"
#include "server/storage/batch_marker.h"
#include "server/storage/database_worker.h"
#include "server/storage/main_thread_queue.h"
#include "server/storage/pending_writes.h"
#include "server/storage/retry_gate.h"
#include "server/storage/worker_context.h"

namespace ostrel {

// Results of AutoProcessData; any other value is a failed cycle.
inline constexpr int kNoWarning = 0;
inline constexpr int kBlackIce = 1;
inline constexpr int kStorm = 2;
inline constexpr int kProcessFailed = -1;

class CMeasuredDataManager {
public:
    // Rows kept while the table cannot be written: a week of one-minute
    // cycles (about 50 bytes each, under half a MiB).
    static constexpr std::size_t kPendingRows = 7 * 24 * 60;
    // The history answers with the newest rows of the window, at most these.
    static constexpr std::size_t kHistoryRows = 2000;
    // After a failed attempt the next one waits this long, as the database
    // layer waits before it reconnects; each further failure in a row doubles
    // the wait, up to a minute (CRetryGate).
    static constexpr std::chrono::milliseconds kRetryInterval = CDatabase::kReconnectInterval;
    // Rows the worker writes in one go before it looks at its jobs again.
    static constexpr std::size_t kWriteBatch = 200;
    // A row stamped up to this far ahead of the clock is still in the
    // window (a clock set back a little by time sync); a later one is not.
    static constexpr std::int64_t kFutureTolerance = 5 * 60;

    // Reads nothing from the context yet: the settings are taken in Open.
    explicit CMeasuredDataManager(IServerContext& context);
    virtual ~CMeasuredDataManager();
    CMeasuredDataManager(const CMeasuredDataManager&) = delete;
    CMeasuredDataManager& operator=(const CMeasuredDataManager&) = delete;

    // ---- UI thread

    void Open();
    // Gives what waits one last attempt, reports what could not be stored,
    // closes the set and the connection. False when the worker did not end
    // in time (LeftBehind). The destructor calls it.
    bool Close();
    bool LeftBehind() const { return m_worker.LeftBehind(); }

    std::unique_ptr<CMeasuredData> GetCurrentData();  // null = no data
    int AutoProcessData();                            // 0, 1, 2; other = failure
    bool CheckBlackIce();
    bool CheckStorm();
    // The rows of the last 24 hours (the walk's rows), oldest first, at most
    // kHistoryRows (the newest), with instants that increase strictly: on
    // the night the clocks go back the second pass of the repeated hour gets
    // the later instants, as the stored order says (HistoryEntries). Empty
    // before Open or with nothing to answer from ("Messwert-Tabelle nicht
    // geöffnet!", as GetCurrentData). Logs nothing else; never throws.
    std::vector<CHistoryEntry> GetHistory();
    // GetCurrentData and GetHistory without a log line (for the web face,
    // which reads them after every cycle).
    std::unique_ptr<CMeasuredData> PeekCurrentData();
    std::vector<CHistoryEntry> PeekHistory();

    // Rows waiting to be stored. Any thread.
    std::size_t PendingCount() const { return m_pending.Size(); }
    // Whether the rows of the table have been loaded into memory.
    bool IsLoaded() const { return m_loaded; }
    // Rows held in memory (at most CMeasuredWindow::kMaxRows), and how many
    // rows the last load read from the table (as many at most). UI thread.
    std::size_t HeldRows() const { return m_window.Size(); }
    std::size_t LastLoadRows() const { return m_lastLoadRows; }
    // Runs answered on the worker after the jobs posted before it: a cheap
    // sign that the worker still takes jobs (the service's watchdog). Any
    // thread; answered must be safe to run on the worker.
    void Probe(std::function<void()> answered) { m_worker.Post(std::move(answered)); }
    // For tests and benchmarks: waits until the worker has nothing to do now
    // and what it handed back has run; false when timeout passed first.
    bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    CSerialReader& GetReader() { return m_reader; }
    // Where the cycles take their values from; without one, from the reader.
    // UI thread; counts from the next cycle on.
    void SetValueSource(std::unique_ptr<ICycleValueSource> source) {
        m_valueSource = std::move(source);
    }
    // The source of each value of the last cycle (None = missing). UI thread.
    QuantitySources CurrentSources() const { return m_currentSources; }

    // The clock ("now" in seconds since 1970), for tests; std::time by
    // default. Read on the UI thread only.
    void SetClock(std::function<std::int64_t()> now) { m_now = std::move(now); }
    // For tests: the retry interval and the queue's bound.
    void SetRetryInterval(std::chrono::milliseconds interval);
    void SetPendingCapacity(std::size_t rows) { m_pending.SetCapacity(rows); }

private:
    // A row handed to the worker, with its number in this run.
    struct QueuedRow {
        MeasuredRow row;
        std::uint64_t number = 0;
    };
    struct LoadedTail {
        std::vector<MeasuredRow> rows;  // oldest first
        bool reachesStart = false;
        std::uint64_t storedThrough = 0;
    };

    // UI thread.
    std::unique_ptr<CMeasuredData> CurrentData(bool logged);
    std::vector<CHistoryEntry> History(bool logged);
    bool HasValues() const;
    // The walk's rows for the window ending now, newest first.
    std::vector<const MeasuredRow*> WalkWindow(std::int64_t now);
    // The reader's values with their sources: the wind from the station on
    // a serial interface, the rest simulated; everything simulated with
    // "RANDOM"; no source with an unsupported interface (its values stay 0).
    CycleValues ReaderValues() const;
    // A cycle's values as a row stamped now (a missing value as MeasuredRow
    // keeps it), and their sources (None where the row's value is missing).
    static MeasuredRow RowOf(const CycleValues& values, std::int64_t now);
    static QuantitySources SourcesOf(const CycleValues& values, const MeasuredRow& row);
    // The current values: the last cycle's with a source, else the reader's.
    MeasuredRow CurrentRow(std::int64_t now) const;
    void ApplyLoaded(const LoadedTail& tail);
    void ReportUnstored();

    // Measured worker.
    std::optional<CDatabaseWorker::Clock::time_point> WriteWaiting();
    bool OpenSet();
    LoadedTail LoadTail(std::int64_t windowStart);
    void Insert(const QueuedRow& queued);
    void TryFlush(std::size_t batch);
    void NoteWriteFailure(const CDBException& e);
    // Logs the rows queued since the last call that were not written.
    void AnnounceWaiting();
    // Logs the end of an outage once nothing late waits.
    void ReportOutageEnd();
    void FinishOnWorker();
    void LogException(IServerContext& context, const CDBException& e);

    IServerContext& m_context;
    CSerialReader m_reader;
    CMainThreadQueue m_replies;
    CWorkerContext m_workerContext{m_context, m_replies};
    // UI thread.
    std::function<std::int64_t()> m_now;
    CMeasuredWindow m_window;
    std::unique_ptr<ICycleValueSource> m_valueSource;
    QuantitySources m_currentSources{};
    MeasuredRow m_lastRow = MissingRow();  // of the last cycle
    int m_readerIndex = -1;                // taken by Open
    std::uint64_t m_lastNumber = 0;        // of the last row measured
    bool m_started = false;                // Open has run
    bool m_loaded = false;                 // a tail from the table is in the window
    bool m_reloadAsked = false;
    std::size_t m_lastLoadRows = 0;
    // Measured worker (the owner's thread before Open).
    std::string m_connect;  // taken by Open
    CDatabase m_database;
    std::unique_ptr<CMesuredDataTab> m_pSet;
    CBatchMarker m_marker{"Daten"};
    bool m_markerMissingLogged = false;
    std::int64_t m_loadStart = 0;  // the window start of the next load
    bool m_loadWanted = true;      // the window is to be loaded (again)
    CRetryGate m_retry{kRetryInterval};
    CRetryGate m_openGate{kRetryInterval};
    bool m_outage = false;          // the failure of the current outage was reported
    bool m_openReported = false;    // the box of a failed open was shown
    std::uint64_t m_announced = 0;  // rows up to this number have their line
    // Shared (thread-safe).
    CPendingWrites<QueuedRow> m_pending{kPendingRows};
    // Last: stopped first, before what it uses goes.
    CDatabaseWorker m_worker{"measured worker"};
};

}  // namespace ostrel
