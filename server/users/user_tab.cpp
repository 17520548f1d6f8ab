#include "server/users/user_tab.h"

#include <cstdlib>

namespace ostrel {

CUserTab::CUserTab(CDatabase* database) : CRecordset(database) {
    m_nFields = 3;
}

// Used only when the set has to open a connection itself; the default file
// lies in the programs' data folder.
std::string CUserTab::GetDefaultConnect() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const std::string folder =
        dataHome && *dataHome ? dataHome : std::string(home ? home : "") + "/.local/share";
    return "DSN=HALVANE_USERDB;DBQ=" + folder +
           "/Ostrel/UserDB.mdb;DriverId=25;FIL=MS Access;MaxBufferSize=2048;PageTimeout=5;"
           "UID=admin;";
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
