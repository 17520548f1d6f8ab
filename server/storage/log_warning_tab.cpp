/*
 * Names the table and connection for the warnings record set and ties its three members to their
 * columns.
 */
#include "server/storage/log_warning_tab.h"

#include "server/storage/log_message_tab.h"

namespace ostrel {

CLogWarningTab::CLogWarningTab(CDatabase* database) : CRecordset(database) {
    // Must equal the number of RFX calls in DoFieldExchange.
    m_nFields = 3;
}

std::string CLogWarningTab::GetDefaultSQL() {
    return "[Warnings]";
}

std::string CLogWarningTab::GetDefaultConnect() {
    return LogDatabaseDefaultConnect();
}

void CLogWarningTab::DoFieldExchange(CFieldExchange* pFX) {
    RFX_Text(pFX, "[Timestamp]", m_Timestamp);
    RFX_Int(pFX, "[Typ]", m_Typ);
    RFX_Text(pFX, "[User]", m_User);
}

}  // namespace ostrel
