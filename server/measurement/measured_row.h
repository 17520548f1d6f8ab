// MeasuredRow: the values of one [Daten] row, as the record set reads and
// writes them and as the measured-data manager keeps them in memory. A plain
// value type.
#pragma once

#include <cstdint>

#include "common/records.h"

namespace ostrel {

struct MeasuredRow {
    std::int64_t timestamp = 0;  // seconds since 1970-01-01 UTC
    float windSpeed = 0;
    float temperature = 0;
    float airPressure = 0;
    float humidity = 0;
    std::int32_t precipitation = 0;
    float windDirection = 0;
    std::uint8_t windFluctuation = 0;
    bool operator==(const MeasuredRow&) const = default;
};

// The row as the history sends it (its time cut to 32 bits).
CHistoryEntry ToHistoryEntry(const MeasuredRow& row);

}  // namespace ostrel
