#include "server/storage/log_manager.h"

#include <cstdint>
#include <exception>

#include "platform/message_box.h"
#include "platform/odbc_text.h"
#include "platform/time_text.h"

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

}  // namespace

CLogManager::CLogManager(IServerContext& context) : m_context(context) {}

CLogManager::~CLogManager() {
    try {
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

void CLogManager::Log(const std::string& message, int priority) {
    try {
        const std::string timeText = NowLocalTimeText();
        if (m_pMainWindow != nullptr && m_pMainWindow->HasWindowHandle()) {
            m_pMainWindow->AddLogLine(message, timeText, priority);
        }
        if (m_pLogMessageTab && m_pLogMessageTab->IsOpen()) {
            m_pLogMessageTab->AddNew();
            m_pLogMessageTab->m_Priority = static_cast<std::uint8_t>(priority & 0xFF);
            m_pLogMessageTab->m_Timestamp = timeText;
            m_pLogMessageTab->m_Message = odbc::Utf8Truncate(message, kLogTextColumnLength);
            m_pLogMessageTab->Update();
        }
    } catch (...) {
        ReportCurrentException();
    }
}

void CLogManager::AddWarning(int type, const std::string& userName) {
    try {
        const std::string timeText = NowLocalTimeText();
        if (m_pLogWarningTab && m_pLogWarningTab->IsOpen()) {
            m_pLogWarningTab->AddNew();
            m_pLogWarningTab->m_Timestamp = timeText;
            m_pLogWarningTab->m_Typ = type;
            m_pLogWarningTab->m_User = userName;
            m_pLogWarningTab->Update();
        }
    } catch (...) {
        ReportCurrentException();
    }
}

std::unique_ptr<std::vector<CLogWarningData>> CLogManager::GetWarnings() {
    try {
        if (!m_pLogWarningTab || !m_pLogWarningTab->IsOpen()) return nullptr;
        auto warnings = std::make_unique<std::vector<CLogWarningData>>();
        warnings->reserve(10);
        m_pLogWarningTab->MoveFirst();
        while (!m_pLogWarningTab->IsEOF()) {
            warnings->emplace_back(m_pLogWarningTab->m_Timestamp,
                                   static_cast<std::int16_t>(m_pLogWarningTab->m_Typ & 0xFFFF),
                                   m_pLogWarningTab->m_User);
            m_pLogWarningTab->MoveNext();
        }
        return warnings;
    } catch (...) {
        ReportCurrentException();
        return nullptr;
    }
}

}  // namespace ostrel
