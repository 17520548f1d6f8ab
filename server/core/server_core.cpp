#include "server/core/server_core.h"

#include "server/storage/idle_wait.h"

namespace ostrel {

namespace {

// A manager whose worker still waits for its database after the shut-down
// bound is let go without being destroyed: its thread may still use it, and
// the process is ending.
template <class Manager>
void Release(std::unique_ptr<Manager>& manager) {
    if (manager && manager->LeftBehind()) (void)manager.release();
}

}  // namespace

// The managers only keep the reference; none of them calls back into the
// core while it is being built, so handing out *this here is safe.
CServerCore::CServerCore()
    : m_userManager(std::make_unique<CUserManager>(*this)),
      m_logManager(std::make_unique<CLogManager>(*this)),
      m_measuredDataManager(std::make_unique<CMeasuredDataManager>(*this)) {}

CServerCore::~CServerCore() {
    // The measured values close first (they may still log), then what the
    // destructors of the others leave (a second Close does nothing).
    m_measuredDataManager->Close();
    Release(m_measuredDataManager);
    Release(m_logManager);
    Release(m_userManager);
}

void CServerCore::OpenDatabases() {
    m_logManager->Open();
    m_userManager->OpenUserDB();
    // The measured values come from the sources the settings name.
    auto sources = std::make_unique<CMeasuredSources>(*this, m_settings.GetSourceSettings(),
                                                      m_settings.GetMeasurementSettings(),
                                                      m_measuredDataManager->GetReader());
    m_sources = sources.get();
    m_measuredDataManager->SetValueSource(std::move(sources));
    m_measuredDataManager->Open();
    m_sources->Start();
}

void CServerCore::CloseDatabases(const std::string& lastLine) {
    // The measured values first: their worker's last lines reach the log.
    if (m_sources != nullptr) m_sources->Stop();
    m_measuredDataManager->Close();
    if (!lastLine.empty()) Log(lastLine, kLogEvent);
    m_logManager->Close();
    m_userManager->CloseUserDB();
}

void CServerCore::SetLogin(const std::string& userName, const std::string& password) {
    m_login.SetLoginData(userName, password);
    m_userManager->ContextChanged();
}

std::string CServerCore::GetLoginUserName() const {
    return m_login.GetUserName();
}

void CServerCore::Log(const std::string& message, int priority) {
    m_logManager->Log(message, priority);
}

void CServerCore::LogStamped(const std::string& message, const std::string& timeText,
                             int priority) {
    m_logManager->LogStamped(message, timeText, priority);
}

bool CServerCore::WaitIdle(std::chrono::milliseconds timeout) {
    return WaitAllIdle(timeout, *m_userManager, *m_measuredDataManager, *m_logManager);
}

}  // namespace ostrel
