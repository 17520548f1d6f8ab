// MeasuredRow: the values of one [Daten] row, as the record set reads and
// writes them and as the measured-data manager keeps them in memory. A
// missing value (NULL in the table) is NaN for a float, kMissingPrecipitation
// for the precipitation and no value for the wind fluctuation (a byte on the
// wire, where it goes as 0). A plain value type; rows compare field by field
// (a NaN equals nothing, so rows with a missing float never compare equal).
#pragma once

#include <cstdint>
#include <optional>

#include "common/measured_quantity.h"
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
    std::optional<std::uint8_t> windFluctuation = 0;
    bool operator==(const MeasuredRow&) const = default;
};

// A row stamped timestamp with every value missing.
MeasuredRow MissingRow(std::int64_t timestamp = 0);

// The row as the history sends it (its time cut to 32 bits; a missing wind
// fluctuation as 0).
CHistoryEntry ToHistoryEntry(const MeasuredRow& row);

}  // namespace ostrel
