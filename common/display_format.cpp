/*
 * Turns measured values and codes into the text shown to the user. The functions for measured
 * values test IsMissing first and return kMissingText, and otherwise hand over to the plain
 * formatters, which do not make that test themselves.
 */
#include "common/display_format.h"

#include <cstdio>

#include "common/measured_quantity.h"

namespace ostrel {

std::string FormatFloat(float value) {
    char buffer[64];
    // Six significant digits without trailing zeros: 12.50 gives "12.5" and 1234567 gives
    // "1.23457e+06".
    const int n = std::snprintf(buffer, sizeof buffer, "%.*g", 6, static_cast<double>(value));
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string FormatPrecipitation(std::int32_t value) {
    return std::to_string(value);
}

std::string FormatMeasured(float value) {
    return IsMissing(value) ? kMissingText : FormatFloat(value);
}

std::string FormatMeasuredPrecipitation(std::int32_t value) {
    return IsMissing(value) ? kMissingText : FormatPrecipitation(value);
}

std::string ShownWindDirectionName(float degrees) {
    return IsMissing(degrees) ? kMissingText : WindDirectionName(degrees);
}

// Zero degrees is "Süd", so the names lie opposite to a compass with north at zero. Each sector is
// 45 degrees wide and the four main directions own their borders: 22.5 is still "Süd". Values
// below 0 or above 360 get the last text.
std::string WindDirectionName(float x) {
    // Every comparison with NaN is false, so NaN falls through to the last name.
    if ((x >= 337.5f && x <= 360.0f) || (x >= 0.0f && x <= 22.5f)) return "Süd";
    if (x > 22.5f && x < 67.5f) return "Süd/West";
    if (x >= 67.5f && x <= 112.5f) return "Westen";
    if (x > 112.5f && x < 157.5f) return "Nord/West";
    if (x >= 157.5f && x <= 202.5f) return "Nord";
    if (x > 202.5f && x < 247.5f) return "Nord/Ost";
    if (x >= 247.5f && x <= 292.5f) return "Ost";
    if (x > 292.5f && x < 337.5f) return "Süd/Ost";
    return "Im Westen nichts Neues!!";
}

float FluctuationDegrees(std::uint8_t fluctuationClass) {
    switch (fluctuationClass) {
        case 1:
            return 22.5f;
        case 2:
            return 45.0f;
        case 3:
            return 67.5f;
        default:
            return 0.0f;
    }
}

std::string WarningText(std::int16_t type) {
    switch (type) {
        case 2:
            return "ACHTUNG!! Sturm-Warnung";
        case 1:
            return "ACHTUNG!! Glatteis-Warnung";
        default:
            return "Unknown Warning";
    }
}

std::string WarningsLine(std::int16_t type, const std::string& timeText) {
    // Only -1 means that there is no warning; another unknown type, such as 0, still gives a line
    // with "Unknown Warning" and the time.
    if (type == -1) return "No Warnings";
    return WarningText(type) + "  (" + timeText + ")";
}

}  // namespace ostrel
