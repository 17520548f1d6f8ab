/*
 * Queues log lines and warnings in memory on the UI thread and has one worker thread write them to
 * the log database in batches. Logging shows the line, queues it and wakes the worker;
 * WriteWaiting then opens what is not open, flushes, reports the end of an outage and names the
 * time of its next turn. What the worker has to say returns to the UI thread through m_replies.
 * While the worker runs, the database, the record sets and the retry gates are used on it alone.
 * Open starts it; Close gives it one last attempt.
 */
#include "server/storage/log_manager.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <string_view>

#include "common/cp1252.h"
#include "platform/message_box.h"
#include "platform/odbc_text.h"
#include "platform/time_text.h"
#include "server/storage/log_prune_rule.h"
#include "server/storage/stderr_log.h"

namespace ostrel {
namespace {

using Clock = CDatabaseWorker::Clock;

// Shows the box for the exception being handled. Called inside a catch block.
void ReportCurrentException() noexcept {
    try {
        try {
            throw;
        } catch (const CDBException&) {
            ShowAppMessageBox("Datenbank-Exception", MbIcon::Warning);
        } catch (...) {
            ShowAppMessageBox("An unknown error has occured!!", MbIcon::Warning);
        }
    } catch (...) {
        // A box that cannot be shown is not worth ending the program for.
    }
}

template <typename Set>
void CloseAndFree(std::unique_ptr<Set>& set) {
    if (!set) return;
    if (set->IsOpen()) set->Close();
    set.reset();
}

template <typename Set>
bool IsOpen(const std::unique_ptr<Set>& set) {
    return set && set->IsOpen();
}

// A text as a 1502 may carry it: one longer than the wire allows (a row
// written by another program) is cut to its first kMaxWarningTextLength
// Windows-1252 bytes, the characters it sends.
std::string WireText(const std::string& text) {
    constexpr std::size_t max = CNetMessage::kMaxWarningTextLength;
    // Each character takes at least one UTF-8 byte and one byte on the wire.
    if (text.size() <= max) return text;
    const std::string wire = Utf8ToCp1252(text);
    // UTF-8 length alone proves nothing: max letters such as ä take twice max bytes in text but
    // only max on the wire, so such a text passes uncut.
    if (wire.size() <= max) return text;
    return Cp1252ToUtf8(std::string_view(wire).substr(0, max));
}

CLogWarningData WireWarning(const std::string& timestamp, std::int32_t type,
                            const std::string& user) {
    // Only the low 16 bits of the type travel: 65537 becomes 1 and 40000 becomes -25536.
    return CLogWarningData(WireText(timestamp), static_cast<std::int16_t>(type & 0xFFFF),
                           WireText(user));
}

}  // namespace

CLogManager::CLogManager(IServerContext& context) : m_context(context) {}

CLogManager::~CLogManager() {
    try {
        // The window may be gone by now (it should have been cleared).
        m_pMainWindow = nullptr;
        // This stop makes no last attempt to write, unlike Close; its callback closes the markers
        // and frees the sets before the connection goes.
        m_worker.Stop(CDatabaseWorker::kStopBound, [this] {
            m_lineMarker.Close();
            m_warningMarker.Close();
            m_pLogWarningTab.reset();
            m_pLogMessageTab.reset();
        });
        m_storing = false;
        m_replies.Close();
        ReportUnstored();
        // A worker left behind may still be using the connection, so it is closed only when the
        // worker has ended.
        if (!m_worker.LeftBehind() && m_database.IsOpen()) m_database.Close();
    } catch (...) {
        // The process is letting go of the log; there is no one left to tell.
    }
}

// ---------------------------------------------------------------- UI thread

void CLogManager::Open() {
    if (m_worker.IsStarted()) return;
    m_connect = m_context.GetDBConnectStrings().logDB;
    m_storing = true;
    {
        const std::lock_guard<std::mutex> lock(m_earlierMutex);
        m_earlier.reset();
    }
    m_worker.Start([this] { return WriteWaiting(); });
}

bool CLogManager::Close() {
    // What the worker handed back (its own lines) is queued before its last attempt.
    m_replies.Drain();
    const bool ended = m_worker.Stop(CDatabaseWorker::kStopBound, [this] { FinishOnWorker(); });
    // Switched off before the second drain: lines that arrive there are still shown but no longer
    // queued for a worker that has stopped.
    m_storing = false;
    m_replies.Drain();
    try {
        ReportUnstored();
    } catch (...) {
        ReportCurrentException();
    }
    return ended;
}

void CLogManager::SetMainWindow(ILogWindow* window) {
    m_pMainWindow = window;
}

void CLogManager::ClearMainWindow() {
    m_pMainWindow = nullptr;
}

void CLogManager::SetRetryInterval(std::chrono::milliseconds interval) {
    // Both gates belong to the worker, so it changes them itself; the wake below lets it work out
    // its next turn from the new interval instead of sleeping out the old one.
    m_worker.Call([this, interval] {
        m_retry.SetInterval(interval);
        m_openGate.SetInterval(interval);
    });
    m_worker.Wake();
}

void CLogManager::SetPendingCapacity(std::size_t lines, std::size_t warnings) {
    m_pendingLines.SetCapacity(lines);
    m_pendingWarnings.SetCapacity(warnings);
}

void CLogManager::ShowInWindow(const std::string& message, const std::string& timeText,
                               int priority) {
    if (m_pMainWindow != nullptr && m_pMainWindow->HasWindowHandle()) {
        m_pMainWindow->AddLogLine(message, timeText, priority);
    }
}

void CLogManager::Log(const std::string& message, int priority) {
    // The time is taken on the calling thread, so a line logged elsewhere keeps the moment it was
    // logged, not the moment the UI thread gets to it.
    LogStamped(message, NowLocalTimeText(), priority);
}

void CLogManager::LogStamped(const std::string& message, const std::string& timeText,
                             int priority) {
    if (QThread::currentThread() != m_replies.thread()) {
        // Not the UI thread: the line is logged there, in the order handed over.
        m_replies.Post(
            [this, message, timeText, priority] { LogStamped(message, timeText, priority); });
        return;
    }
    try {
        ShowInWindow(message, timeText, priority);
        if (!m_storing) return;
        // The window got the whole message; only the stored copy is cut to the column. The mask
        // keeps the priority's low byte, so 257 would be stored as 1.
        QueueLine({static_cast<std::uint8_t>(priority & 0xFF), timeText,
                   odbc::Utf8Truncate(message, kLogTextColumnLength)});
        WakeSoon();
    } catch (...) {
        ReportCurrentException();
    }
}

// Must be called on the UI thread: unlike LogStamped it does not move itself there, and WakeSoon
// tests and sets its flag in two steps.
void CLogManager::AddWarning(int type, const std::string& userName) {
    try {
        if (!m_storing) return;
        QueueWarning({NowLocalTimeText(), type, userName});
        WakeSoon();
    } catch (...) {
        ReportCurrentException();
    }
}

void CLogManager::GetWarnings(QObject* context, std::chrono::milliseconds deadline,
                              std::function<void(Answer<std::shared_ptr<WarningList>>)> done) {
    AskWorker<std::shared_ptr<WarningList>>(
        m_worker, m_replies, context, deadline,
        [this] { return std::shared_ptr<WarningList>(GetWarnings()); }, std::move(done));
}

void CLogManager::PruneLogBatch(std::int64_t now, std::int64_t maxAge, int maxRows,
                                QObject* context, std::function<void(Answer<long>)> done) {
    AskWorker<long>(
        m_worker, m_replies, context, std::chrono::milliseconds(0),
        [this, now, maxAge, maxRows] { return PruneLogBatch(now, maxAge, maxRows); },
        std::move(done));
}

void CLogManager::WakeSoon() {
    // One wake serves what is queued until it runs: of three Log calls in one handler the first
    // posts the event and the other two return here.
    if (m_wakePosted) return;
    m_wakePosted = true;
    // Once the handler that logs has returned: a request's lines go over
    // together, and the worker does not compete with the request for the CPU.
    QMetaObject::invokeMethod(
        &m_replies,
        [this] {
            m_wakePosted = false;
            m_worker.Wake();
        },
        Qt::QueuedConnection);
}

bool CLogManager::WaitIdle(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // An answer run by Drain may log a line and so give the worker new work, hence the loop: true
    // needs an idle worker and no waiting answers in the same turn.
    for (;;) {
        m_worker.Wake();  // what was handed over since the last turn of the loop
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A timeout of 0 still wakes the worker once and then returns false without waiting.
        if (left.count() <= 0 || !m_worker.WaitIdle(left)) return false;
        if (!m_replies.HasCalls()) return true;
        m_replies.Drain();
    }
}

void CLogManager::QueueLine(PendingLine line) {
    if (!m_pendingLines.Queue(std::move(line))) return;
    // Said once per outage. Not through Log: the line joins the same queue.
    const std::string text = "Warteschlange des Protokolls voll: älteste Zeilen werden verworfen";
    const std::string timeText = NowLocalTimeText();
    ShowInWindow(text, timeText, kLogFailure);
    // The result is ignored here, so the notice cannot set off another notice.
    m_pendingLines.Queue({static_cast<std::uint8_t>(kLogFailure), timeText, text});
}

void CLogManager::QueueWarning(PendingWarning warning) {
    if (m_pendingWarnings.Queue(std::move(warning))) {
        Log("Warteschlange der Warnungen voll: älteste Warnungen werden verworfen", kLogFailure);
    }
}

void CLogManager::ReportUnstored() {
    // Waiting and dropped entries are both lost: 3 waiting and 2 dropped are reported as 5.
    const std::size_t lines = m_pendingLines.Size() + m_pendingLines.TakeCounts().dropped;
    const std::size_t warnings = m_pendingWarnings.Size() + m_pendingWarnings.TakeCounts().dropped;
    m_pendingLines.Clear();
    m_pendingWarnings.Clear();
    const std::string timeText = NowLocalTimeText();
    // The log database is away: stderr and the window are all that is left.
    const auto report = [&](const char* what, std::size_t count) {
        if (count == 0) return;
        const std::string text = std::string(what) + " nicht gespeichert: " + std::to_string(count);
        StderrLog(text, kLogFailure);
        ShowInWindow(text, timeText, kLogFailure);
    };
    report("Protokollzeilen", lines);
    report("Warnungen", warnings);
}

// --------------------------------------------------------------- log worker

bool CLogManager::OnWorker() const {
    // Without a running worker there is no other thread to share with, so the caller does the work
    // itself.
    return !m_worker.IsStarted() || m_worker.IsWorkerThread();
}

std::optional<Clock::time_point> CLogManager::WriteWaiting() {
    try {
        if (!AllOpen()) {
            // A failed opening does not stop the flush below, since one set may be open while the
            // other is not.
            if (m_openGate.Due()) OpenSets();
        }
        TryFlush(kWriteBatch);
        ReportOutageEnd();
        // When to come back: to open what is not open, and to write what
        // waits for a set that is open.
        std::optional<Clock::time_point> next;
        const auto sooner = [&next](Clock::time_point when) {
            if (!next || when < *next) next = when;
        };
        if (!AllOpen()) {
            sooner(m_openGate.NextAttempt());
        }
        // Entries whose set is closed do not count: they cannot be written until it opens, and the
        // open gate paces that.
        if ((IsOpen(m_pLogMessageTab) && !m_pendingLines.Empty()) ||
            (IsOpen(m_pLogWarningTab) && !m_pendingWarnings.Empty())) {
            sooner(m_retry.NextAttempt());
        }
        return next;
    } catch (...) {
        ReportCurrentException();
        return m_retry.NextAttempt();
    }
}

// Each step is skipped once done, so a retry goes on where the last one failed. The lines come
// first: if opening the warnings fails, the lines' set and marker are ready and lines can be
// written meanwhile.
bool CLogManager::OpenSets() {
    try {
        if (!m_database.IsOpen()) m_database.OpenEx(m_connect, 0);
        if (!IsOpen(m_pLogMessageTab)) {
            if (!m_pLogMessageTab) m_pLogMessageTab = std::make_unique<CLogMessageTab>(&m_database);
            m_pLogMessageTab->Open();
        }
        // Read before any line of this run is written, so it describes only what was stored
        // before.
        if (!GetEarlierLines()) ReadEarlierLines();
        OpenMarker(m_lineMarker, m_lineMarkerTried);
        if (!IsOpen(m_pLogWarningTab)) {
            if (!m_pLogWarningTab) m_pLogWarningTab = std::make_unique<CLogWarningTab>(&m_database);
            m_pLogWarningTab->Open();
        }
        OpenMarker(m_warningMarker, m_warningMarkerTried);
        m_openGate.Succeeded();
        return true;
    } catch (const CDBException&) {
        // Only opening waits now: the sets that are open go on.
        m_openGate.Failed();
        NoteOutage();
        return false;
    }
}

std::unique_ptr<WarningList> CLogManager::GetWarnings() {
    if (!OnWorker()) return m_worker.Call([this] { return GetWarnings(); });
    try {
        // While a retry is not yet due the answer is null at once, instead of a new attempt on a
        // failing connection.
        if (!IsOpen(m_pLogWarningTab) || !m_retry.Due()) return nullptr;
        // Reads only: the waiting warnings are listed from memory. The worker
        // alone writes, so each warning is either in the table or waiting.
        const std::vector<PendingWarning> waiting = m_pendingWarnings.Entries();
        const std::size_t limit = m_warningsLimit;
        // Waiting warnings are the newest and take their places first: with a limit of 10, 4
        // waiting and 50 rows, 4 come from memory and 6 from the table, while total is 54.
        const std::size_t waitingSent = std::min(waiting.size(), limit);
        auto warnings = std::make_unique<WarningList>();
        try {
            CLogWarningTab& set = *m_pLogWarningTab;
            const auto rows = static_cast<std::size_t>(std::max(set.GetRecordCount(), 0L));
            warnings->total = rows + waiting.size();
            const std::size_t fromTable = std::min(rows, limit - waitingSent);
            warnings->entries.reserve(fromTable + waitingSent);
            // The newest rows, newest first, then turned round.
            if (fromTable > 0) set.MoveLast();
            while (warnings->entries.size() < fromTable && !set.IsBOF() && !set.IsEOF()) {
                warnings->entries.push_back(WireWarning(set.m_Timestamp, set.m_Typ, set.m_User));
                set.MovePrev();
            }
            std::reverse(warnings->entries.begin(), warnings->entries.end());
        } catch (const CDBException&) {
            NoteFailure();
            return nullptr;
        }
        // Takes the last ones: with 15 waiting and 10 sent it starts at index 5. They follow the
        // table rows, which keeps the list oldest first.
        for (std::size_t i = waiting.size() - waitingSent; i < waiting.size(); ++i) {
            warnings->entries.push_back(
                WireWarning(waiting[i].timeText, waiting[i].type, waiting[i].user));
        }
        return warnings;
    } catch (...) {
        ReportCurrentException();
        return nullptr;
    }
}

std::optional<CLogManager::EarlierLines> CLogManager::GetEarlierLines() const {
    const std::lock_guard<std::mutex> lock(m_earlierMutex);
    return m_earlier;
}

void CLogManager::ReadEarlierLines() {
    CLogMessageTab& set = *m_pLogMessageTab;
    EarlierLines earlier;
    try {
        set.MoveLast();
        // End of file after MoveLast means an empty table, and earlier keeps its defaults; a last
        // row with an unreadable time still has the rows counted.
        if (!set.IsEOF()) {
            if (const std::optional<std::time_t> time = ParseLogTime(set.m_Timestamp))
                earlier.newest = static_cast<std::int64_t>(*time);
            earlier.rows = set.GetRecordCount();
        }
    } catch (const CDBException&) {
        // Nothing of this run may be written before the log is known.
        set.Close();
        throw;
    }
    const std::lock_guard<std::mutex> lock(m_earlierMutex);
    m_earlier = earlier;
}

long CLogManager::PruneLogBatch(std::int64_t now, std::int64_t maxAge, int maxRows) {
    if (!OnWorker()) return m_worker.Call([&] { return PruneLogBatch(now, maxAge, maxRows); });
    try {
        if (!IsOpen(m_pLogMessageTab) || maxRows <= 0 || !m_retry.Due()) return 0;
        CLogMessageTab& set = *m_pLogMessageTab;
        const auto timeOf = [&set]() -> std::optional<std::int64_t> {
            const std::optional<std::time_t> time = ParseLogTime(set.m_Timestamp);
            if (!time) return std::nullopt;
            return static_cast<std::int64_t>(*time);
        };
        try {
            set.MoveLast();
            if (set.IsEOF()) return 0;
            CLogPruneRule rule(now, timeOf(), maxAge, static_cast<std::size_t>(maxRows));
            for (set.MoveFirst(); !set.IsEOF() && rule.Add(timeOf()); set.MoveNext()) {
            }
            // Without this the cursor would stand on the first row and that row would be deleted.
            if (rule.Count() == 0) return 0;
            set.MoveFirst();
            // The cursor is already on row 1: for a count of 3 it takes two steps and stands on
            // the third row, the last to go.
            for (std::size_t row = 1; row < rule.Count(); ++row) set.MoveNext();
            return set.DeleteThroughCurrent();
        } catch (const CDBException&) {
            NoteFailure();
            return 0;
        }
    } catch (...) {
        ReportCurrentException();
        return 0;
    }
}

void CLogManager::InsertLine(const PendingLine& line) {
    m_pLogMessageTab->AddNew();
    m_pLogMessageTab->m_Priority = line.priority;
    m_pLogMessageTab->m_Timestamp = line.timeText;
    m_pLogMessageTab->m_Message = line.message;
    m_pLogMessageTab->Update();
}

void CLogManager::InsertWarning(const PendingWarning& warning) {
    m_pLogWarningTab->AddNew();
    m_pLogWarningTab->m_Timestamp = warning.timeText;
    m_pLogWarningTab->m_Typ = warning.type;
    m_pLogWarningTab->m_User = warning.user;
    m_pLogWarningTab->Update();
}

// A marker counts once tried, even if it could not be opened; otherwise a role that may not create
// its table would keep the worker opening for ever.
bool CLogManager::AllOpen() const {
    return IsOpen(m_pLogMessageTab) && IsOpen(m_pLogWarningTab) && m_lineMarkerTried &&
           m_warningMarkerTried;
}

void CLogManager::OpenMarker(CBatchMarker& marker, bool& tried) {
    if (tried) return;
    // Open runs for each marker, but the notice is logged once for both. If it throws, tried stays
    // false and the next OpenSets tries again.
    if (!marker.Open(m_database) && !m_markerMissingLogged) {
        m_markerMissingLogged = true;
        LogFromWorker(CBatchMarker::UnavailableText(), kLogFailure);
    }
    tried = true;
}

std::size_t CLogManager::TryFlush(std::size_t batch) {
    if (PendingCount() == 0 || !m_retry.Due()) return 0;
    std::size_t written = 0;
    try {
        // Not before its marker was tried: a batch marks itself.
        if (IsOpen(m_pLogMessageTab) && m_lineMarkerTried) {
            written += m_pendingLines.Flush(
                m_database, [this](const PendingLine& l) { InsertLine(l); }, m_lineMarker, batch);
        }
        if (IsOpen(m_pLogWarningTab) && m_warningMarkerTried) {
            written += m_pendingWarnings.Flush(
                m_database, [this](const PendingWarning& w) { InsertWarning(w); }, m_warningMarker,
                batch);
        }
    } catch (const CDBException&) {
        NoteFailure();
        return written;
    }
    // Only a real write proves that the database is back; a turn that wrote nothing leaves the
    // retry gate as it is.
    if (written > 0) {
        m_retry.Succeeded();
        m_pendingLines.EndOutage();
        m_pendingWarnings.EndOutage();
    }
    return written;
}

void CLogManager::NoteFailure() {
    m_retry.Failed();
    NoteOutage();
}

void CLogManager::NoteOutage() {
    // One box per outage, however many attempts fail, until ReportOutageEnd clears the flag.
    if (m_outageReported) return;
    m_outageReported = true;
    m_pendingLines.BeginOutage();
    m_pendingWarnings.BeginOutage();
    ShowAppMessageBox("Datenbank-Exception", MbIcon::Warning);
}

void CLogManager::ReportOutageEnd() {
    // The outage is over only when writing and opening both work again and no entry delayed by it
    // is still waiting, so the counts below are final.
    if (!m_outageReported || m_retry.Failing() || m_openGate.Failing()) return;
    if (m_pendingLines.LateWaiting() || m_pendingWarnings.LateWaiting()) return;
    // Cleared before logging: while closing, LogFromWorker may fail and start a new outage, which
    // a later reset would wipe out.
    m_outageReported = false;
    const auto lines = m_pendingLines.TakeCounts();
    const auto warnings = m_pendingWarnings.TakeCounts();
    if (lines.written > 0) {
        LogFromWorker("Protokollzeilen nachträglich gespeichert: " + std::to_string(lines.written),
                      kLogEvent);
    }
    if (warnings.written > 0) {
        LogFromWorker("Warnungen nachträglich gespeichert: " + std::to_string(warnings.written),
                      kLogEvent);
    }
    if (lines.dropped > 0) {
        LogFromWorker(
            "Protokollzeilen verworfen (Warteschlange voll): " + std::to_string(lines.dropped),
            kLogFailure);
    }
    if (warnings.dropped > 0) {
        LogFromWorker(
            "Warnungen verworfen (Warteschlange voll): " + std::to_string(warnings.dropped),
            kLogFailure);
    }
}

void CLogManager::LogFromWorker(const std::string& message, int priority) {
    const std::string timeText = NowLocalTimeText();
    if (!m_closing) {
        m_replies.Post(
            [this, message, timeText, priority] { LogStamped(message, timeText, priority); });
        return;
    }
    // Closing: nothing more is handed over, so the line is written here and
    // only shown on the UI thread.
    try {
        if (IsOpen(m_pLogMessageTab)) {
            InsertLine({static_cast<std::uint8_t>(priority & 0xFF), timeText,
                        odbc::Utf8Truncate(message, kLogTextColumnLength)});
        }
    } catch (const CDBException&) {
        NoteFailure();
    }
    // Not LogStamped, which could queue the line a second time.
    m_replies.Post(
        [this, message, timeText, priority] { ShowInWindow(message, timeText, priority); });
}

void CLogManager::FinishOnWorker() {
    try {
        // Set first, so that lines logged from here on are written directly; a post would reach
        // the queue only after the last flush.
        m_closing = true;
        if (PendingCount() > 0) {
            // One last attempt, whatever the retry interval says.
            m_retry.Succeeded();
            m_openGate.Succeeded();
            if (!AllOpen()) OpenSets();
            // Ends when the queues are empty, the stop deadline passes or a round writes nothing.
            // If lines were written and the warnings then failed, the next round finds the retry
            // not due, gets 0 and ends.
            while (PendingCount() > 0 && Clock::now() < m_worker.StopDeadline() &&
                   TryFlush(kWriteBatch) > 0) {
            }
            ReportOutageEnd();
        }
        m_lineMarker.Close();
        m_warningMarker.Close();
        CloseAndFree(m_pLogMessageTab);
        CloseAndFree(m_pLogWarningTab);
    } catch (...) {
        ReportCurrentException();
    }
}

}  // namespace ostrel
