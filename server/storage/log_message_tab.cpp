#include "server/storage/log_message_tab.h"

#include <cstdlib>

namespace ostrel {

std::string LogDatabaseDefaultConnect() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string folder =
        dataHome && *dataHome ? dataHome : std::string(home ? home : "") + "/.local/share";
    return "DSN=HALVANE_LOGDB;DBQ=" + folder +
           "/Ostrel/LogDB.mdb;DriverId=25;FIL=MS Access;MaxBufferSize=2048;PageTimeout=5;"
           "UID=admin;";
}

CLogMessageTab::CLogMessageTab(CDatabase* database) : CRecordset(database) {
    m_nFields = 3;
}

std::string CLogMessageTab::GetDefaultSQL() {
    return "[LogTab]";
}

std::string CLogMessageTab::GetDefaultConnect() {
    return LogDatabaseDefaultConnect();
}

void CLogMessageTab::DoFieldExchange(CFieldExchange* pFX) {
    RFX_Byte(pFX, "[Priority]", m_Priority);
    RFX_Text(pFX, "[Timestamp]", m_Timestamp, static_cast<int>(kLogTextColumnLength));
    RFX_Text(pFX, "[Message]", m_Message, static_cast<int>(kLogTextColumnLength));
}

}  // namespace ostrel
