// The seven measured quantities, the source each value came from, and the
// markers of a missing value. Units everywhere: temperature °C, air pressure
// hPa, humidity %, wind speed km/h, wind direction degrees, precipitation
// whole millimetres since local midnight. A missing float is NaN; a missing
// precipitation (an integer on the wire) is kMissingPrecipitation. Pure
// constants and functions; thread-safe.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace ostrel {

enum class Quantity : std::uint8_t {
    Temperature,
    AirPressure,
    Humidity,
    Precipitation,
    WindSpeed,
    WindDirection,
    WindFluctuation,
};
inline constexpr std::size_t kQuantityCount = 7;

inline constexpr std::array<Quantity, kQuantityCount> kAllQuantities = {
    Quantity::Temperature,     Quantity::AirPressure, Quantity::Humidity,
    Quantity::Precipitation,   Quantity::WindSpeed,   Quantity::WindDirection,
    Quantity::WindFluctuation,
};

// Where a value came from; None when the quantity is missing.
enum class ValueSource : std::uint8_t { None, Station, Upload, Radio, Simulation };

// The source of each quantity, indexed by static_cast<size_t>(Quantity).
using QuantitySources = std::array<ValueSource, kQuantityCount>;

// The quantity's name in JSON keys and topics: "temperature",
// "air_pressure", "humidity", "precipitation", "wind_speed",
// "wind_direction", "wind_fluctuation".
constexpr const char* QuantityKey(Quantity q) {
    switch (q) {
        case Quantity::Temperature:
            return "temperature";
        case Quantity::AirPressure:
            return "air_pressure";
        case Quantity::Humidity:
            return "humidity";
        case Quantity::Precipitation:
            return "precipitation";
        case Quantity::WindSpeed:
            return "wind_speed";
        case Quantity::WindDirection:
            return "wind_direction";
        case Quantity::WindFluctuation:
            return "wind_fluctuation";
    }
    return "";
}

// "station", "upload", "radio", "simulation"; null for None.
constexpr const char* SourceKey(ValueSource s) {
    switch (s) {
        case ValueSource::Station:
            return "station";
        case ValueSource::Upload:
            return "upload";
        case ValueSource::Radio:
            return "radio";
        case ValueSource::Simulation:
            return "simulation";
        case ValueSource::None:
            break;
    }
    return nullptr;
}

inline constexpr std::int32_t kMissingPrecipitation = std::numeric_limits<std::int32_t>::min();
inline constexpr float kMissingFloat = std::numeric_limits<float>::quiet_NaN();

inline bool IsMissing(float value) {
    return std::isnan(value);
}
inline bool IsMissing(std::int32_t precipitation) {
    return precipitation == kMissingPrecipitation;
}

}  // namespace ostrel
