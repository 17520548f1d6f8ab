/*
 * Builds rows whose values are all missing and converts rows to history entries, which keep the
 * missing markers except for the wind fluctuation.
 */
#include "server/measurement/measured_row.h"

namespace ostrel {

MeasuredRow MissingRow(std::int64_t timestamp) {
    MeasuredRow row;
    row.timestamp = timestamp;
    row.windSpeed = row.temperature = row.airPressure = row.humidity = row.windDirection =
        kMissingFloat;
    row.precipitation = kMissingPrecipitation;
    // The field defaults to a present 0, which would count as a measured value, so it must be
    // emptied explicitly.
    row.windFluctuation = std::nullopt;
    return row;
}

CHistoryEntry ToHistoryEntry(const MeasuredRow& row) {
    CHistoryEntry entry;
    // Wraps modulo 2^32, so 4294967296 would become 0.
    entry.m_Time = static_cast<std::uint32_t>(row.timestamp);
    entry.m_WindDirection = row.windDirection;
    // From here on a missing fluctuation looks the same as a measured 0.
    entry.m_WindFluctuation = row.windFluctuation.value_or(0);
    entry.m_WindSpeed = row.windSpeed;
    entry.m_Temperature = row.temperature;
    entry.m_AirPressure = row.airPressure;
    entry.m_Humidity = row.humidity;
    entry.m_Precipitation = row.precipitation;
    return entry;
}

}  // namespace ostrel
