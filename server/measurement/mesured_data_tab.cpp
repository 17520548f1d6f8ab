/*
 * Moves one measured row between a MeasuredRow and the record set's column members. In the members
 * a missing value is a null flag beside a zeroed member; in the row it is a missing marker or an
 * empty optional. GetRow and SetRow translate between the two forms, and DoFieldExchange binds the
 * members and their flags to the columns.
 */
#include "server/measurement/mesured_data_tab.h"

namespace ostrel {

CMesuredDataTab::CMesuredDataTab(CDatabase* database) : CRecordset(database) {
    // Equals the number of RFX calls in DoFieldExchange; a new column changes both.
    m_nFields = 8;
}

bool CMesuredDataTab::EnsureTimeIndex(CDatabase& database) {
    try {
        // IF NOT EXISTS makes a repeated call on an indexed table succeed without doing anything.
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

namespace {

float FloatOf(float value, bool null) {
    return null ? kMissingFloat : value;
}

// A missing float is NULL (its member 0).
void SetFloat(float value, float& member, bool& null) {
    null = IsMissing(value);
    member = null ? 0.0f : value;
}

}  // namespace

MeasuredRow CMesuredDataTab::GetRow() const {
    MeasuredRow row;
    row.timestamp = m_Timestamp;
    row.windSpeed = FloatOf(m_Windsgeschwindigkeit, m_WindsgeschwindigkeitNull);
    row.temperature = FloatOf(m_Temperatur, m_TemperaturNull);
    row.airPressure = FloatOf(m_Luftdruck, m_LuftdruckNull);
    row.humidity = FloatOf(m_Luftfeuchtigkeit, m_LuftfeuchtigkeitNull);
    // The integer column has a missing marker of its own, as FloatOf serves floats only.
    row.precipitation = m_NiederschlagNull ? kMissingPrecipitation : m_Niederschlag;
    row.windDirection = FloatOf(m_Windrichtung, m_WindrichtungNull);
    // An optional keeps a stored 0 distinct from NULL.
    row.windFluctuation =
        m_WindschwankungNull ? std::nullopt : std::optional<std::uint8_t>(m_Windschwankung);
    return row;
}

void CMesuredDataTab::SetRow(const MeasuredRow& row) {
    m_Timestamp = row.timestamp;
    SetFloat(row.windSpeed, m_Windsgeschwindigkeit, m_WindsgeschwindigkeitNull);
    SetFloat(row.temperature, m_Temperatur, m_TemperaturNull);
    SetFloat(row.airPressure, m_Luftdruck, m_LuftdruckNull);
    SetFloat(row.humidity, m_Luftfeuchtigkeit, m_LuftfeuchtigkeitNull);
    m_NiederschlagNull = IsMissing(row.precipitation);
    // The flag is set first because this line reads it.
    m_Niederschlag = m_NiederschlagNull ? 0 : row.precipitation;
    SetFloat(row.windDirection, m_Windrichtung, m_WindrichtungNull);
    m_WindschwankungNull = !row.windFluctuation.has_value();
    m_Windschwankung = row.windFluctuation.value_or(0);
}

// The order is the binding order. [Timestamp] is bound without a null flag, so it has no missing
// state.
void CMesuredDataTab::DoFieldExchange(CFieldExchange* pFX) {
    RFX_Date(pFX, "[Timestamp]", m_Timestamp);
    RFX_Single(pFX, "[Windrichtung]", m_Windrichtung, m_WindrichtungNull);
    RFX_Byte(pFX, "[Windschwankung]", m_Windschwankung, m_WindschwankungNull);
    RFX_Single(pFX, "[Windsgeschwindigkeit]", m_Windsgeschwindigkeit, m_WindsgeschwindigkeitNull);
    RFX_Single(pFX, "[Temperatur]", m_Temperatur, m_TemperaturNull);
    RFX_Single(pFX, "[Luftdruck]", m_Luftdruck, m_LuftdruckNull);
    RFX_Single(pFX, "[Luftfeuchtigkeit]", m_Luftfeuchtigkeit, m_LuftfeuchtigkeitNull);
    RFX_Int(pFX, "[Niederschlag]", m_Niederschlag, m_NiederschlagNull);
}

}  // namespace ostrel
