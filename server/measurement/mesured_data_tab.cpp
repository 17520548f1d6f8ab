#include "server/measurement/mesured_data_tab.h"

namespace ostrel {

CMesuredDataTab::CMesuredDataTab(CDatabase* database) : CRecordset(database) {
    m_nFields = 8;
}

std::string CMesuredDataTab::GetDefaultSQL() {
    return "[Daten]";
}

std::string CMesuredDataTab::GetDefaultConnect() {
    return DefaultFileConnect("HALVANE_WERTEDB", "WertDB.mdb");
}

void CMesuredDataTab::DoFieldExchange(CFieldExchange* pFX) {
    RFX_Date(pFX, "[Timestamp]", m_Timestamp);
    RFX_Single(pFX, "[Windrichtung]", m_Windrichtung);
    RFX_Byte(pFX, "[Windschwankung]", m_Windschwankung);
    RFX_Single(pFX, "[Windsgeschwindigkeit]", m_Windsgeschwindigkeit);
    RFX_Single(pFX, "[Temperatur]", m_Temperatur);
    RFX_Single(pFX, "[Luftdruck]", m_Luftdruck);
    RFX_Single(pFX, "[Luftfeuchtigkeit]", m_Luftfeuchtigkeit);
    RFX_Int(pFX, "[Niederschlag]", m_Niederschlag);
}

}  // namespace ostrel
