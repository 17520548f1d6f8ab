// CMeasuredDataManager: owns the measured-value database (its connection and
// the [Daten] record set) and the serial reader. Open connects to the WertDB
// connect string, loads the rows of the last 24 hours into memory and starts
// the reader with the interface of the settings; AutoProcessData stores the
// reader's values as a new row and applies the black-ice, then the storm
// rule; GetCurrentData returns the current values with the minima and maxima
// of the last 24 hours; GetHistory returns the rows of the last 24 hours.
//
// The 24-hour window lives in memory (CMeasuredWindow): loaded at Open by
// the walk over the table, extended by every row stored or queued, and
// walked with the table walk's stop rule, so GetCurrentData and GetHistory
// cost the same at any archive size and read the table only when the clock
// went back past what memory holds. Rows that another program appends to
// [Daten] while the server runs are seen after the next start.
//
// The minima and maxima are those of the rows in the window, seeded by the
// first (newest) row met; a value that is not finite (NaN, infinity) enters
// neither. With no (finite) value in the window they are the current values.
//
// A row that cannot be stored is kept in a bounded queue (kPendingRows) and
// written, oldest first, when the table answers again: each AutoProcessData
// tries first (at most once per retry interval), and so do FlushPending and
// the destructor. While rows wait, new rows go behind them. The cycle still
// counts: the queued row joins the window in memory and the rules run on it.
// The first failure of an outage is logged (priority 2); its end logs how
// many rows were written late and how many a full queue dropped; rows still
// queued when the manager is destroyed are reported through the log and on
// stderr.
//
// Failures while opening are message boxes; failures during operation are
// log lines through the server context (priority 2); trace lines have
// priority 4. All calls on the UI thread; the reader's worker thread meets the
// manager only through the reader's locked getters. The destructor closes the
// set and the connection, then stops and joins the reader.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/records.h"
#include "platform/database.h"
#include "server/core/server_context.h"
#include "server/measurement/measured_window.h"
#include "server/measurement/mesured_data_tab.h"
#include "server/measurement/serial_reader.h"
#include "server/storage/pending_writes.h"
#include "server/storage/retry_gate.h"

namespace ostrel {

// Results of AutoProcessData; any other value is a failed cycle.
inline constexpr int kNoWarning = 0;
inline constexpr int kBlackIce = 1;
inline constexpr int kStorm = 2;
inline constexpr int kProcessFailed = -1;

class CMeasuredDataManager {
public:
    // Rows kept while the table cannot be written: a week of one-minute
    // cycles (about 40 bytes each, under half a MiB).
    static constexpr std::size_t kPendingRows = 7 * 24 * 60;
    // The history answers with the newest rows of the window, at most these.
    static constexpr std::size_t kHistoryRows = 2000;
    // After a failed write the next attempt waits this long, as the database
    // layer waits before it reconnects; each further failure in a row doubles
    // the wait, up to a minute (CRetryGate).
    static constexpr std::chrono::milliseconds kRetryInterval = CDatabase::kReconnectInterval;

    // Reads nothing from the context yet: the settings are taken in Open.
    explicit CMeasuredDataManager(IServerContext& context);
    virtual ~CMeasuredDataManager();
    CMeasuredDataManager(const CMeasuredDataManager&) = delete;
    CMeasuredDataManager& operator=(const CMeasuredDataManager&) = delete;

    void Open();
    std::unique_ptr<CMeasuredData> GetCurrentData();  // null = no data
    int AutoProcessData();                            // 0, 1, 2; other = failure
    bool CheckBlackIce();
    bool CheckStorm();
    // The rows of the last 24 hours (the walk's rows), oldest first, at most
    // kHistoryRows (the newest), with instants that increase strictly: on
    // the night the clocks go back the second pass of the repeated hour gets
    // the later instants, as the stored order says (HistoryEntries). Empty
    // when the set is not open or reading fails (logged as GetCurrentData
    // does). Logs nothing else; never throws.
    std::vector<CHistoryEntry> GetHistory();

    // Writes the queued rows when the retry interval allows. Never throws.
    void FlushPending();
    // Rows waiting to be stored.
    std::size_t PendingCount() const { return m_pending.Size(); }

    CSerialReader& GetReader() { return m_reader; }

    // The clock ("now" in seconds since 1970), for tests; std::time by default.
    void SetClock(std::function<std::int64_t()> now) { m_now = std::move(now); }
    // For tests: the retry interval and the queue's bound.
    void SetRetryInterval(std::chrono::milliseconds interval) { m_retry.SetInterval(interval); }
    void SetPendingCapacity(std::size_t rows) { m_pending.SetCapacity(rows); }

private:
    bool IsSetOpen() const;
    // The walk's rows for the window ending now, newest first; loads the
    // window from the table when memory does not reach the walk's end.
    std::vector<const MeasuredRow*> WalkWindow(std::int64_t windowStart);
    void LoadWindow(std::int64_t windowStart);
    MeasuredRow ReadReaderRow(std::int64_t now) const;
    void Insert(const MeasuredRow& row);
    // Stores row behind any queued rows; false when it was queued.
    bool Store(const MeasuredRow& row);
    // Writes queued rows; false when some are still queued.
    bool TryFlush();
    void NoteWriteFailure(const CDBException& e);
    void QueueRow(const MeasuredRow& row);
    // Logs the end of an outage once the queue is empty.
    void ReportOutageEnd();
    void ReportUnstored();
    void LogException(const CDBException& e);

    IServerContext& m_context;
    CSerialReader m_reader;
    CDatabase m_database;
    std::unique_ptr<CMesuredDataTab> m_pSet;
    std::function<std::int64_t()> m_now;
    CMeasuredWindow m_window;
    CPendingWrites<MeasuredRow> m_pending{kPendingRows};
    CRetryGate m_retry{kRetryInterval};
    bool m_outage = false;  // the failure of the current outage was logged
};

}  // namespace ostrel
