#include "server/core/server_core.h"

namespace ostrel {

// The managers only keep the reference; none of them calls back into the
// core while it is being built, so handing out *this here is safe.
CServerCore::CServerCore()
    : m_userManager(*this), m_logManager(*this), m_measuredDataManager(*this) {}

CServerCore::~CServerCore() = default;

void CServerCore::OpenDatabases() {
    m_logManager.Open();
    m_userManager.OpenUserDB();
    m_measuredDataManager.Open();
}

void CServerCore::CloseDatabases() {
    m_logManager.Close();
    m_userManager.CloseUserDB();
}

void CServerCore::SetLogin(const std::string& userName, const std::string& password) {
    m_login.SetLoginData(userName, password);
}

std::string CServerCore::GetLoginUserName() const {
    return m_login.GetUserName();
}

void CServerCore::Log(const std::string& message, int priority) {
    m_logManager.Log(message, priority);
}

}  // namespace ostrel
