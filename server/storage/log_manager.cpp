#include "server/storage/log_manager.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>

#include "platform/message_box.h"
#include "platform/odbc_text.h"
#include "platform/time_text.h"
#include "server/storage/log_prune_rule.h"

namespace ostrel {
namespace {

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

}  // namespace

CLogManager::CLogManager(IServerContext& context) : m_context(context) {}

CLogManager::~CLogManager() {
    try {
        // The window may be gone by now (it should have been cleared).
        m_pMainWindow = nullptr;
        ReportUnstored();
        m_pLogWarningTab.reset();
        m_pLogMessageTab.reset();
        if (m_database.IsOpen()) m_database.Close();
    } catch (...) {
        // The process is letting go of the log; there is no one left to tell.
    }
}

void CLogManager::Open() {
    try {
        m_database.OpenEx(m_context.GetDBConnectStrings().logDB, 0);
        m_pLogMessageTab = std::make_unique<CLogMessageTab>(&m_database);
        m_pLogMessageTab->Open();
        m_pLogWarningTab = std::make_unique<CLogWarningTab>(&m_database);
        m_pLogWarningTab->Open();
    } catch (...) {
        ReportCurrentException();
    }
}

void CLogManager::Close() {
    try {
        if (PendingCount() > 0) {
            // One last attempt, whatever the retry interval says.
            m_retry.Succeeded();
            TryFlush();
            ReportOutageEnd();
        }
        ReportUnstored();
        CloseAndFree(m_pLogMessageTab);
        CloseAndFree(m_pLogWarningTab);
    } catch (...) {
        ReportCurrentException();
    }
}

void CLogManager::SetMainWindow(ILogWindow* window) {
    m_pMainWindow = window;
}

void CLogManager::ClearMainWindow() {
    m_pMainWindow = nullptr;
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
    try {
        const std::string timeText = NowLocalTimeText();
        ShowInWindow(message, timeText, priority);
        if (IsOpen(m_pLogMessageTab)) {
            Store(PendingLine{static_cast<std::uint8_t>(priority & 0xFF), timeText,
                              odbc::Utf8Truncate(message, kLogTextColumnLength)},
                  &CLogManager::InsertLine, &CLogManager::QueueLine);
        }
        ReportOutageEnd();
    } catch (...) {
        ReportCurrentException();
    }
}

void CLogManager::AddWarning(int type, const std::string& userName) {
    try {
        const std::string timeText = NowLocalTimeText();
        if (IsOpen(m_pLogWarningTab)) {
            Store(PendingWarning{timeText, type, userName}, &CLogManager::InsertWarning,
                  &CLogManager::QueueWarning);
        }
        ReportOutageEnd();
    } catch (...) {
        ReportCurrentException();
    }
}

std::unique_ptr<std::vector<CLogWarningData>> CLogManager::GetWarnings() {
    try {
        if (!IsOpen(m_pLogWarningTab)) return nullptr;
        // Reads only: the waiting warnings are listed from memory, so that a
        // request costs at most one wait for a database that is away.
        auto warnings = std::make_unique<std::vector<CLogWarningData>>();
        warnings->reserve(10);
        try {
            m_pLogWarningTab->MoveFirst();
            while (!m_pLogWarningTab->IsEOF()) {
                warnings->emplace_back(m_pLogWarningTab->m_Timestamp,
                                       static_cast<std::int16_t>(m_pLogWarningTab->m_Typ & 0xFFFF),
                                       m_pLogWarningTab->m_User);
                m_pLogWarningTab->MoveNext();
            }
        } catch (const CDBException&) {
            NoteFailure();
            return nullptr;
        }
        for (const PendingWarning& waiting : m_pendingWarnings.Entries()) {
            warnings->emplace_back(waiting.timeText,
                                   static_cast<std::int16_t>(waiting.type & 0xFFFF), waiting.user);
        }
        ReportOutageEnd();
        return warnings;
    } catch (...) {
        ReportCurrentException();
        return nullptr;
    }
}

long CLogManager::PruneLogBatch(std::int64_t now, std::int64_t maxAge, int maxRows) {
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
            if (rule.Count() == 0) return 0;
            set.MoveFirst();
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

void CLogManager::FlushPending() {
    try {
        if (PendingCount() > 0 && m_retry.Due()) TryFlush();
        ReportOutageEnd();
    } catch (...) {
        ReportCurrentException();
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

template <class Entry>
void CLogManager::Store(Entry entry, void (CLogManager::*insert)(const Entry&),
                        void (CLogManager::*queue)(Entry)) {
    if (m_retry.Due() && TryFlush()) {
        try {
            (this->*insert)(entry);
            m_retry.Succeeded();
            return;
        } catch (const CDBException&) {
            // Queued before the box, whose loop may log again.
            (this->*queue)(std::move(entry));
            NoteFailure();
            return;
        }
    }
    (this->*queue)(std::move(entry));
}

void CLogManager::QueueLine(PendingLine line) {
    if (!m_pendingLines.Queue(std::move(line))) return;
    // Said once per outage. Not through Log: the line joins the same queue.
    const std::string text = "Warteschlange des Protokolls voll: älteste Zeilen werden verworfen";
    const std::string timeText = NowLocalTimeText();
    ShowInWindow(text, timeText, kLogFailure);
    m_pendingLines.Queue({static_cast<std::uint8_t>(kLogFailure), timeText, text});
}

void CLogManager::QueueWarning(PendingWarning warning) {
    if (m_pendingWarnings.Queue(std::move(warning))) {
        Log("Warteschlange der Warnungen voll: älteste Warnungen werden verworfen", kLogFailure);
    }
}

bool CLogManager::TryFlush() {
    if (PendingCount() == 0) return true;
    try {
        if (IsOpen(m_pLogMessageTab)) {
            m_pendingLines.Flush([this](const PendingLine& line) { InsertLine(line); });
        }
        if (IsOpen(m_pLogWarningTab)) {
            m_pendingWarnings.Flush([this](const PendingWarning& w) { InsertWarning(w); });
        }
        m_retry.Succeeded();
    } catch (const CDBException&) {
        NoteFailure();
    }
    return PendingCount() == 0;
}

void CLogManager::NoteFailure() {
    m_retry.Failed();
    if (m_outageReported) return;
    m_outageReported = true;
    ShowAppMessageBox("Datenbank-Exception", MbIcon::Warning);
}

void CLogManager::ReportOutageEnd() {
    if (PendingCount() > 0 || m_retry.Failing()) return;
    m_outageReported = false;
    const auto lines = m_pendingLines.TakeCounts();
    const auto warnings = m_pendingWarnings.TakeCounts();
    // Logging stores lines again: the counts were taken first.
    if (lines.written > 0) {
        Log("Protokollzeilen nachträglich gespeichert: " + std::to_string(lines.written),
            kLogEvent);
    }
    if (warnings.written > 0) {
        Log("Warnungen nachträglich gespeichert: " + std::to_string(warnings.written), kLogEvent);
    }
    if (lines.dropped > 0) {
        Log("Protokollzeilen verworfen (Warteschlange voll): " + std::to_string(lines.dropped),
            kLogFailure);
    }
    if (warnings.dropped > 0) {
        Log("Warnungen verworfen (Warteschlange voll): " + std::to_string(warnings.dropped),
            kLogFailure);
    }
}

void CLogManager::ReportUnstored() {
    const std::size_t lines = m_pendingLines.Size() + m_pendingLines.TakeCounts().dropped;
    const std::size_t warnings = m_pendingWarnings.Size() + m_pendingWarnings.TakeCounts().dropped;
    m_pendingLines.Clear();
    m_pendingWarnings.Clear();
    const std::string timeText = NowLocalTimeText();
    // The log database is away: stderr and the window are all that is left.
    const auto report = [&](const char* what, std::size_t count) {
        if (count == 0) return;
        const std::string text = std::string(what) + " nicht gespeichert: " + std::to_string(count);
        std::fprintf(stderr, "Halvane: %s\n", text.c_str());
        ShowInWindow(text, timeText, kLogFailure);
    };
    report("Protokollzeilen", lines);
    report("Warnungen", warnings);
}

}  // namespace ostrel
