/*
 * Reads whole numbers from line edits and refuses bad input with a warning that leads the user
 * back to the field. Each Take function parses the text with ParseWholeNumber, checks the range in
 * 64 bits and only then narrows the value. An empty result means that the user has already been
 * told, so the caller just stops.
 */
#include "platform/qt_int_field.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QString>
#include <limits>
#include <string>

#include "platform/message_box.h"

namespace ostrel {
namespace {

constexpr const char* kNotAnInteger = "Please enter an integer.";

std::string RangeMessage(std::int64_t min, std::int64_t max) {
    return "Please enter an integer between " + std::to_string(min) + " and " +
           std::to_string(max) + ".";
}

// Shows the message, then puts the focus on the field with its text selected.
void Refuse(QLineEdit& field, const std::string& message) {
    ShowAppMessageBox(message, MbIcon::Warning);
    field.setFocus(Qt::OtherFocusReason);
    field.selectAll();
}

}  // namespace

QLineEdit* NewDigitsField(const char* objectName) {
    // Also matches the empty text, so a field can be cleared while typing; TakeUnsignedField
    // refuses it later.
    static const QRegularExpression digits(QStringLiteral("^\\d*$"));
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(objectName));
    edit->setValidator(new QRegularExpressionValidator(digits, edit));
    edit->setAlignment(Qt::AlignCenter);
    return edit;
}

// Gives nullopt for empty text, a lone sign or any character other than 0 to 9 after the sign. A
// number too large for 64 bits is no parse error but is clamped, so callers see it as out of
// range.
std::optional<std::int64_t> ParseWholeNumber(const QString& text, bool allowSign) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (allowSign && i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    if (i >= t.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side reaches one further: the magnitude of the smallest int64 is the largest
    // int64 plus 1.
    const std::uint64_t limit = kMax + (negative ? 1 : 0);
    std::uint64_t value = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const unsigned digit = c - u'0';
        // The test is rearranged so that it cannot overflow itself. With limit 9223372036854775807
        // and value 922337203685477580, a digit 7 still fits exactly, while 8 clamps. Once at
        // limit, value stays there for all further digits.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;  // clamp
    }
    // Negated while unsigned, since the magnitude of the smallest int64 has no positive int64
    // counterpart.
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

std::optional<std::int32_t> TakeSignedField(QLineEdit& field) {
    const auto value = ParseWholeNumber(field.text(), true);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        Refuse(field, kNotAnInteger);
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<std::int32_t> TakeSignedField(QLineEdit& field, std::int32_t min, std::int32_t max) {
    const auto value = ParseWholeNumber(field.text(), true);
    if (!value) {
        Refuse(field, kNotAnInteger);
        return std::nullopt;
    }
    if (*value < min || *value > max) {
        Refuse(field, RangeMessage(min, max));
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<std::int32_t> TakeZeroOrSignedField(QLineEdit& field, std::int32_t min,
                                                  std::int32_t max) {
    const auto value = ParseWholeNumber(field.text(), true);
    if (!value) {
        Refuse(field, kNotAnInteger);
        return std::nullopt;
    }
    // Zero passes even outside the range: with min 5 and max 60, 0 is taken and 3 is refused.
    if (*value != 0 && (*value < min || *value > max)) {
        Refuse(field, "Please enter 0 or an integer between " + std::to_string(min) + " and " +
                          std::to_string(max) + ".");
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<std::uint32_t> TakeUnsignedField(QLineEdit& field, std::uint32_t max) {
    const auto value = ParseWholeNumber(field.text(), false);
    // Signs are not parsed here, so "-5" and empty text get the range message too. The comparison
    // is done in 64 bits, so max may be as large as 4294967295.
    if (!value || *value > max) {
        Refuse(field, RangeMessage(0, max));
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

}  // namespace ostrel
