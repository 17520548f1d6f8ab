#include "server/users/user_manager.h"

#include "server/users/password_hash.h"

namespace ostrel {

CUserManager::CUserManager(IServerContext& context) : m_context(context) {}

CUserManager::~CUserManager() {
    try {
        CloseUserDB();
    } catch (...) {
        // Closing never reports anything at the end of the run.
    }
}

void CUserManager::OpenUserDB() {
    if (m_pUserTab || m_db.IsOpen()) CloseUserDB();
    // Made now rather than at the first check of an unknown name, which
    // would otherwise take longer than the others.
    DummyPasswordHash();
    m_db.OpenEx(m_context.GetDBConnectStrings().userDB);
    m_pUserTab = std::make_unique<CUserTab>(&m_db);
    m_pUserTab->Open();
}

void CUserManager::CloseUserDB() {
    if (m_pUserTab) {
        if (m_pUserTab->IsOpen()) m_pUserTab->Close();
        m_pUserTab.reset();
    }
    m_db.Close();
}

bool CUserManager::IsReady() const {
    return m_pUserTab && m_pUserTab->IsOpen();
}

bool CUserManager::FindUser(const std::string& userName) {
    m_pUserTab->MoveFirst();
    while (!m_pUserTab->IsEOF()) {
        if (m_pUserTab->m_UserName == userName) return true;
        m_pUserTab->MoveNext();
    }
    return false;
}

bool CUserManager::CheckUser(const std::string& userName, const std::string& password,
                             std::uint32_t checkFlags) {
    if (!IsReady()) return false;
    const bool checkPassword = (checkFlags & CHECK_PASSWORD) != 0;
    // A check with a password always costs one verification, so that a
    // refusal takes as long for an unknown name as for a wrong password.
    if (!FindUser(userName)) {
        if (checkPassword) SpendPasswordCheck(password);
        return false;
    }
    const bool rightsMet = !(checkFlags & CHECK_ADMINRIGHTS) || m_pUserTab->m_AccessRights != 0;
    const bool passwordMet = !checkPassword || VerifyPassword(m_pUserTab->m_Password, password);
    return rightsMet && passwordMet;
}

int CUserManager::GetAccessRights(const std::string& userName) {
    if (!IsReady() || !FindUser(userName)) return 0;
    return m_pUserTab->m_AccessRights;
}

void CUserManager::AddUser(const std::string& userName, const std::string& password,
                           int accessRights) {
    if (!IsReady()) return;
    const std::string hash = HashPassword(password);
    m_pUserTab->AddNew();
    m_pUserTab->m_UserName = userName;
    m_pUserTab->m_Password = hash;
    m_pUserTab->m_AccessRights = accessRights;
    m_pUserTab->Update();
    m_context.Log("Neuer Benutzer hinzugefügt: " + userName, kLogEvent);
}

void CUserManager::DeleteUser(const std::string& userName) {
    if (!IsReady()) return;
    if (userName == "Admin" || userName == m_context.GetLoginUserName()) return;
    if (!FindUser(userName)) throw CDBException::NoRowsAffected();
    m_pUserTab->Delete();
    m_pUserTab->MoveFirst();
    m_context.Log("Benutzer gelöscht: " + userName, kLogEvent);
}

void CUserManager::ChangeUser(const std::string& userName,
                              const std::optional<std::string>& password, int accessRights) {
    if (!IsReady()) return;
    if (!FindUser(userName)) throw CDBException::NoRowsAffected();
    // A plain password still in the table is hashed even when it is kept.
    std::string stored = m_pUserTab->m_Password;
    if (password) {
        stored = HashPassword(*password);
    } else if (!IsPasswordHash(stored)) {
        stored = HashPassword(stored);
    }
    m_pUserTab->Edit();
    m_pUserTab->m_Password = stored;
    m_pUserTab->m_AccessRights = accessRights;
    m_pUserTab->Update();
    m_context.Log("Benutzer geändert: " + userName, kLogEvent);
}

void CUserManager::FillUserList(IUserList& list) {
    if (!m_pUserTab) return;
    if (m_pUserTab->IsOpen()) m_pUserTab->Close();
    m_pUserTab->Open();
    for (m_pUserTab->MoveFirst(); !m_pUserTab->IsEOF(); m_pUserTab->MoveNext()) {
        list.AddUserRow(m_pUserTab->m_UserName, m_pUserTab->m_Password);
    }
}

}  // namespace ostrel
