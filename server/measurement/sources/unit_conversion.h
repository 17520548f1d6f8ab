// Conversions of the units that sensors report into the units the server
// stores, sends and shows (see common/measured_quantity.h): °F → °C,
// inHg and kPa → hPa, mph and m/s → km/h, inches → mm; and a day's rain in
// millimetres as the whole millimetres the server keeps. Pure functions.
#pragma once

#include <cstdint>

namespace ostrel {

constexpr double FahrenheitToCelsius(double f) {
    return (f - 32.0) * 5.0 / 9.0;
}
// One inch of mercury at 0 °C is 33.8639 hPa.
constexpr double InHgToHpa(double inHg) {
    return inHg * 33.8639;
}
constexpr double KpaToHpa(double kPa) {
    return kPa * 10.0;
}
// One mile is exactly 1.609344 km.
constexpr double MphToKmh(double mph) {
    return mph * 1.609344;
}
constexpr double MetresPerSecondToKmh(double ms) {
    return ms * 3.6;
}
// One inch is exactly 25.4 mm.
constexpr double InchesToMm(double inches) {
    return inches * 25.4;
}
// Millimetres rounded to the nearest whole one (half up); a negative
// amount is 0.
std::int32_t WholeMillimetres(double mm);

}  // namespace ostrel
