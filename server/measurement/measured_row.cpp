#include "server/measurement/measured_row.h"

namespace ostrel {

CHistoryEntry ToHistoryEntry(const MeasuredRow& row) {
    CHistoryEntry entry;
    entry.m_Time = static_cast<std::uint32_t>(row.timestamp);
    entry.m_WindDirection = row.windDirection;
    entry.m_WindFluctuation = row.windFluctuation;
    entry.m_WindSpeed = row.windSpeed;
    entry.m_Temperature = row.temperature;
    entry.m_AirPressure = row.airPressure;
    entry.m_Humidity = row.humidity;
    entry.m_Precipitation = row.precipitation;
    return entry;
}

}  // namespace ostrel
