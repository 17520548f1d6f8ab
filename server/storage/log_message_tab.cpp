/*
 * Binds the three columns of the log message table to the record set's members and supplies its
 * default table and connect string.
 */
#include "server/storage/log_message_tab.h"

namespace ostrel {

std::string LogDatabaseDefaultConnect() {
    return DefaultFileConnect("HALVANE_LOGDB", "LogDB.mdb");
}

CLogMessageTab::CLogMessageTab(CDatabase* database) : CRecordset(database) {
    // Has to match the number of RFX calls in DoFieldExchange.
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
