#include "server/users/user_tab.h"

namespace ostrel {

CUserTab::CUserTab(CDatabase* database) : CRecordset(database) {
    m_nFields = 3;
}

// Used only when the set has to open a connection itself; the default file
// lies in the programs' data folder.
std::string CUserTab::GetDefaultConnect() {
    return DefaultFileConnect("HALVANE_USERDB", "UserDB.mdb");
}

std::string CUserTab::GetDefaultSQL() {
    return "[User]";
}

void CUserTab::DoFieldExchange(CFieldExchange* pFX) {
    RFX_Text(pFX, "[UserName]", m_UserName, 255);
    RFX_Text(pFX, "[Password]", m_Password, 255);
    RFX_Int(pFX, "[AccessRights]", m_AccessRights);
}

}  // namespace ostrel
