// The check of an integer edit field when a settings dialog is confirmed:
// a field that does not hold an integer shows "Please enter an integer.", an
// integer outside [min, max] shows "Please enter an integer between <min> and
// <max>.", each with the warning icon and the program's name as caption; then
// the field gets the focus with its text selected. UI thread only.
#pragma once

#include <cstdint>
#include <optional>

class QLineEdit;
class QString;

namespace ostrel::client {

// The integer the text holds (blanks around it and one sign allowed), or
// nothing. Values beyond the 64-bit range count as out of any range, not as
// non-integers, and come back clamped.
std::optional<std::int64_t> ParseIntegerText(const QString& text);

// The field's value when it holds an integer in [min, max]; otherwise shows
// the message, focuses and selects the field, and returns nothing.
std::optional<std::int32_t> CheckIntField(QLineEdit& field, std::int32_t min, std::int32_t max);

}  // namespace ostrel::client
