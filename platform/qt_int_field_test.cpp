/*
 * Runs ParseWholeNumber over one table of texts, each with its sign permission and the number or
 * nullopt it must give, so a new case is one more row.
 */
#include "platform/qt_int_field.h"

#include <gtest/gtest.h>

#include <QString>

namespace ostrel {
namespace {

TEST(DlgIntField, ParsesWholeNumbers) {
    struct Case {
        const char* text;
        bool allowSign;
        std::optional<std::int64_t> expected;
    };
    // A clamped result equals the limit itself: 9223372036854775807 and 9223372036854775808 both
    // give kMax, and the result does not tell them apart.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {"0", true, 0},
        {"  42\t", true, 42},
        {"+7", true, 7},
        {"-7", true, -7},
        {"-7", false, std::nullopt},
        {"+7", false, std::nullopt},
        {"", true, std::nullopt},
        {"   ", true, std::nullopt},
        {"-", true, std::nullopt},
        {"1 2", true, std::nullopt},
        {"12a", true, std::nullopt},
        {"0x10", true, std::nullopt},
        {"\xd9\xa3", true, std::nullopt},  // an Arabic-Indic digit is no decimal digit here
        {"9223372036854775807", true, kMax},
        {"9223372036854775808", true, kMax},  // clamped: out of every range
        {"-9223372036854775808", true, kMin},
        {"-99999999999999999999999", true, kMin},
    };
    for (const auto& c : cases) {
        // Decoding as UTF-8 turns the bytes d9 a3 into a single digit character before the parser
        // sees them.
        EXPECT_EQ(ParseWholeNumber(QString::fromUtf8(c.text), c.allowSign), c.expected)
            << c.text << " sign " << c.allowSign;
    }
}

}  // namespace
}  // namespace ostrel
