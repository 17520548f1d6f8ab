// The text forms in which Perolin's main window (and Halvane's web page)
// show the measured values: numbers, the wind direction's compass name, the
// fluctuation in degrees and the warnings line; a missing value (NaN, or
// kMissingPrecipitation) shows as kMissingText. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// What a screen shows for a missing value: an en dash (U+2013), in UTF-8.
inline constexpr const char* kMissingText = "\u2013";

// A float as printf's "%.*g" with precision 6 ("22.5", "45", "1013.25", "3.40282e+38").
std::string FormatFloat(float value);

// A precipitation value as a signed decimal ("%d").
std::string FormatPrecipitation(std::int32_t value);

// FormatFloat of a value, kMissingText for a missing one (NaN).
std::string FormatMeasured(float value);

// FormatPrecipitation of a value, kMissingText for kMissingPrecipitation.
std::string FormatMeasuredPrecipitation(std::int32_t value);

// The compass name of a wind direction in degrees: the point opposite the
// bearing ("Süd" for 0, "Westen" for 90, ...). The four cardinal sectors
// include both bounds, the four between them neither; anything outside
// 0..360 (and NaN) is "Im Westen nichts Neues!!".
std::string WindDirectionName(float degrees);

// The name shown beside a wind direction: kMissingText when the direction is
// missing (NaN), otherwise WindDirectionName.
std::string ShownWindDirectionName(float degrees);

// Degrees of a fluctuation class: 1 = 22.5, 2 = 45, 3 = 67.5, any other = 0.
float FluctuationDegrees(std::uint8_t fluctuationClass);

// The text of a warning type: 2 storm, 1 black ice, any other unknown.
std::string WarningText(std::int16_t type);

// The warnings line: "No Warnings" for type -1; otherwise the warning text,
// two blanks and timeText in parentheses.
std::string WarningsLine(std::int16_t type, const std::string& timeText);

}  // namespace ostrel
