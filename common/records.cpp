/*
 * Writes and reads the records that messages carry, as plain runs of fields without tags, version
 * or total length. The archive's direction picks the branch in each Serialize, and both branches
 * must name the same fields in the same order, because position alone tells the reader what a byte
 * means. Adding, dropping or moving a field changes the format for both ends and shifts whatever
 * follows in the stream.
 */
#include "common/records.h"

#include "common/trace.h"

namespace ostrel {

// The arguments run current, lowest, highest. Direction and fluctuation exist only in the first
// group, so the groups have 7, 5 and 5 values. Two swapped floats would compile without complaint.
CMeasuredData::CMeasuredData(float windDirection, std::uint8_t windFluctuation, float windSpeed,
                             float temperature, float airPressure, float humidity,
                             std::int32_t precipitation, float windSpeedMin, float temperatureMin,
                             float airPressureMin, float humidityMin, std::int32_t precipitationMin,
                             float windSpeedMax, float temperatureMax, float airPressureMax,
                             float humidityMax, std::int32_t precipitationMax)
    : m_WindDirection(windDirection),
      m_WindFluctuation(windFluctuation),
      m_WindSpeed(windSpeed),
      m_Temperature(temperature),
      m_AirPressure(airPressure),
      m_Humidity(humidity),
      m_Precipitation(precipitation),
      m_WindSpeedMin(windSpeedMin),
      m_TemperatureMin(temperatureMin),
      m_AirPressureMin(airPressureMin),
      m_HumidityMin(humidityMin),
      m_PrecipitationMin(precipitationMin),
      m_WindSpeedMax(windSpeedMax),
      m_TemperatureMax(temperatureMax),
      m_AirPressureMax(airPressureMax),
      m_HumidityMax(humidityMax),
      m_PrecipitationMax(precipitationMax) {}

void CMeasuredData::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        Trace("CMeasuredData::Serialize : store", 4);
        // Fields go out one by one, so padding in the class never reaches the stream.
        ar << m_WindDirection << m_WindFluctuation << m_WindSpeed << m_Temperature << m_AirPressure
           << m_Humidity << m_Precipitation << m_WindSpeedMin << m_TemperatureMin
           << m_AirPressureMin << m_HumidityMin << m_PrecipitationMin << m_WindSpeedMax
           << m_TemperatureMax << m_AirPressureMax << m_HumidityMax << m_PrecipitationMax;
    } else {
        Trace("CMeasuredData::Serialize : load", 4);
        ar >> m_WindDirection >> m_WindFluctuation >> m_WindSpeed >> m_Temperature >>
            m_AirPressure >> m_Humidity >> m_Precipitation >> m_WindSpeedMin >> m_TemperatureMin >>
            m_AirPressureMin >> m_HumidityMin >> m_PrecipitationMin >> m_WindSpeedMax >>
            m_TemperatureMax >> m_AirPressureMax >> m_HumidityMax >> m_PrecipitationMax;
    }
}

void CUserLoginData::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_UserName << m_Password;
    } else {
        ar >> m_UserName >> m_Password;
    }
}

// The type takes two bytes between two length-prefixed texts, so the shortest entry is 1 + 2 + 1 =
// 4 bytes.
void CLogWarningData::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_Timestamp << m_Typ << m_User;
    } else {
        ar >> m_Timestamp >> m_Typ >> m_User;
    }
}

void CHistoryEntry::Serialize(CArchive& ar) {
    // The time travels as the two's-complement bits of a 32-bit integer.
    if (ar.IsStoring()) {
        ar << static_cast<std::int32_t>(m_Time) << m_WindDirection << m_WindFluctuation
           << m_WindSpeed << m_Temperature << m_AirPressure << m_Humidity << m_Precipitation;
    } else {
        std::int32_t time = 0;
        // A read that throws leaves m_Time unchanged, as it is assigned only after the last field.
        ar >> time >> m_WindDirection >> m_WindFluctuation >> m_WindSpeed >> m_Temperature >>
            m_AirPressure >> m_Humidity >> m_Precipitation;
        // Converting back to unsigned restores the same bits: 0xFFFFFFFF travels as -1 and returns
        // as 4294967295.
        m_Time = static_cast<std::uint32_t>(time);
    }
}

}  // namespace ostrel
