// The number fields of both programs' settings dialogs, and taking a number
// from one when OK is pressed.
// A field that fails shows the dialog framework's message ("Please enter an
// integer." or "Please enter an integer between <min> and <max>.", or in its
// words "Please enter 0 or an integer between <min> and <max>." for a range
// that also takes 0) with the
// warning icon and the program's caption; then the field gets the focus with
// its text selected, and nothing is returned. UI thread only.
#pragma once

#include <cstdint>
#include <optional>

class QLineEdit;
class QString;

namespace ostrel {

// A new edit field named objectName that takes digits only, centred; the
// caller's layout takes ownership.
QLineEdit* NewDigitsField(const char* objectName);

// The whole number the text holds: blanks around it allowed, one sign when
// allowSign. A number beyond the 64-bit range comes back clamped, so that it
// counts as out of any range rather than as no number.
std::optional<std::int64_t> ParseWholeNumber(const QString& text, bool allowSign);

// A signed 32-bit number; no range test.
std::optional<std::int32_t> TakeSignedField(QLineEdit& field);
// A signed 32-bit number from min to max ("Please enter an integer." when it
// is no number, the range message when it is outside).
std::optional<std::int32_t> TakeSignedField(QLineEdit& field, std::int32_t min, std::int32_t max);
// A signed 32-bit number that is 0 or from min to max, for a setting where 0
// turns something off ("Please enter an integer." when it is no number,
// "Please enter 0 or an integer between <min> and <max>." otherwise).
std::optional<std::int32_t> TakeZeroOrSignedField(QLineEdit& field, std::int32_t min,
                                                  std::int32_t max);
// An unsigned number up to max; anything else shows the range message
// "between 0 and max".
std::optional<std::uint32_t> TakeUnsignedField(QLineEdit& field, std::uint32_t max);

}  // namespace ostrel
