#include "server/measurement/mesured_data_tab.h"

namespace ostrel {

CMesuredDataTab::CMesuredDataTab(CDatabase* database) : CRecordset(database) {
    m_nFields = 8;
}

bool CMesuredDataTab::EnsureTimeIndex(CDatabase& database) {
    try {
        database.ExecuteSQL(
            "CREATE INDEX IF NOT EXISTS [Daten_Timestamp] ON [Daten] ([Timestamp])");
        return true;
    } catch (const CDBException&) {
        return false;
    }
}

std::string CMesuredDataTab::GetDefaultSQL() {
    return "[Daten]";
}

std::string CMesuredDataTab::GetDefaultConnect() {
    return DefaultFileConnect("HALVANE_WERTEDB", "WertDB.mdb");
}

MeasuredRow CMesuredDataTab::GetRow() const {
    MeasuredRow row;
    row.timestamp = m_Timestamp;
    row.windSpeed = m_Windsgeschwindigkeit;
    row.temperature = m_Temperatur;
    row.airPressure = m_Luftdruck;
    row.humidity = m_Luftfeuchtigkeit;
    row.precipitation = m_Niederschlag;
    row.windDirection = m_Windrichtung;
    row.windFluctuation = m_Windschwankung;
    return row;
}

void CMesuredDataTab::SetRow(const MeasuredRow& row) {
    m_Timestamp = row.timestamp;
    m_Windsgeschwindigkeit = row.windSpeed;
    m_Temperatur = row.temperature;
    m_Luftdruck = row.airPressure;
    m_Luftfeuchtigkeit = row.humidity;
    m_Niederschlag = row.precipitation;
    m_Windrichtung = row.windDirection;
    m_Windschwankung = row.windFluctuation;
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
