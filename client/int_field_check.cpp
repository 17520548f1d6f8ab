/*
 * Reads an edit field's text as a 64-bit number and only then compares it with the 32-bit bounds,
 * so that a number far too large gets the range message instead of the one for text that is no
 * integer.
 */
#include "client/int_field_check.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <limits>
#include <string>

#include "platform/message_box.h"

namespace ostrel::client {

std::optional<std::int64_t> ParseIntegerText(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?)(\\d+)\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const bool negative = match.captured(1) == QStringLiteral("-");
    bool ok = false;
    const qlonglong value = match.captured(2).toLongLong(&ok);
    // The pattern admits only digits here, so a failure means overflow: "99999999999999999999"
    // becomes the 64-bit maximum, which lies above every 32-bit bound.
    if (!ok) {
        return negative ? std::numeric_limits<std::int64_t>::min()
                        : std::numeric_limits<std::int64_t>::max();
    }
    // Cannot overflow, since the digits were parsed without their sign and value is never
    // negative.
    return negative ? -value : value;
}

std::optional<std::int32_t> CheckIntField(QLineEdit& field, std::int32_t min, std::int32_t max) {
    const std::optional<std::int64_t> value = ParseIntegerText(field.text());
    if (value && *value >= min && *value <= max) return static_cast<std::int32_t>(*value);
    if (!value) {
        ShowAppMessageBox("Please enter an integer.", MbIcon::Warning);
    } else {
        ShowAppMessageBox("Please enter an integer between " + std::to_string(min) + " and " +
                              std::to_string(max) + ".",
                          MbIcon::Warning);
    }
    field.setFocus(Qt::OtherFocusReason);
    field.selectAll();
    return std::nullopt;
}

}  // namespace ostrel::client
