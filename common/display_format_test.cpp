/*
 * Pins the exact strings that the display formatters return, so a change in wording, spacing or
 * rounding fails here. The wind names and plain floats run as parameterized suites, where a small
 * struct pairs an input with its expected text and one test body checks each pair. The other tests
 * call the functions directly or loop over local tables. Inputs sit on the edges where the output
 * changes form: sector bounds, the switch to exponent notation, integer limits and the
 * missing-value markers. The tests share nothing but constants, so they can run in any order.
 */
#include "common/display_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/measured_quantity.h"

namespace ostrel {
namespace {

// One input and the text expected for it. A plain pointer is enough for the name, because the
// names given below are string literals, which outlive the tests.
struct DirectionCase {
    float degrees;
    const char* name;
};

// Adds nothing to the gtest base; it gives the suite its name and parameter type, which the TEST_P
// below and its instantiation must both use.
class WindDirectionNameTest : public ::testing::TestWithParam<DirectionCase> {};

// Cardinal sectors reach 22.5 degrees to either side of 0, 90, 180 and 270, bounds included.
// Around 90 that is 67.5 to 112.5, so 67.49 is still "Süd/West" while 67.5 is already "Westen".
// The bounds are multiples of 0.5, which a float holds exactly, so these cases really hit the
// bound and not a rounded neighbour.
TEST_P(WindDirectionNameTest, NamesTheOppositeCompassPoint) {
    EXPECT_EQ(WindDirectionName(GetParam().degrees), GetParam().name) << GetParam().degrees;
}

// Expected for a direction outside 0 to 360. The missing-value test uses it too, to show that such
// a direction is not treated as missing.
constexpr const char* kNothing = "Im Westen nichts Neues!!";

// On every bound and just beside it: the cardinal sectors hold their bounds.
INSTANTIATE_TEST_SUITE_P(
    Bounds, WindDirectionNameTest,
    ::testing::Values(DirectionCase{0.0f, "Süd"}, DirectionCase{22.5f, "Süd"},
                      DirectionCase{22.51f, "Süd/West"}, DirectionCase{45.0f, "Süd/West"},
                      DirectionCase{67.49f, "Süd/West"}, DirectionCase{67.5f, "Westen"},
                      DirectionCase{90.0f, "Westen"}, DirectionCase{112.5f, "Westen"},
                      DirectionCase{112.51f, "Nord/West"}, DirectionCase{157.49f, "Nord/West"},
                      DirectionCase{157.5f, "Nord"}, DirectionCase{180.0f, "Nord"},
                      DirectionCase{202.5f, "Nord"}, DirectionCase{202.51f, "Nord/Ost"},
                      DirectionCase{247.49f, "Nord/Ost"}, DirectionCase{247.5f, "Ost"},
                      DirectionCase{270.0f, "Ost"}, DirectionCase{292.5f, "Ost"},
                      DirectionCase{292.51f, "Süd/Ost"}, DirectionCase{337.49f, "Süd/Ost"},
                      DirectionCase{337.5f, "Süd"}, DirectionCase{360.0f, "Süd"},
                      DirectionCase{-0.0f, "Süd"}, DirectionCase{-0.5f, kNothing},
                      DirectionCase{360.5f, kNothing}, DirectionCase{-360.0f, kNothing},
                      DirectionCase{std::numeric_limits<float>::quiet_NaN(), kNothing},
                      DirectionCase{std::numeric_limits<float>::infinity(), kNothing},
                      DirectionCase{-std::numeric_limits<float>::infinity(), kNothing}));

struct FloatCase {
    float value;
    const char* text;
};

class FormatFloatTest : public ::testing::TestWithParam<FloatCase> {};

// The left side is a std::string, so EXPECT_EQ compares characters and not pointers.
TEST_P(FormatFloatTest, SixSignificantDigitsWithoutTrailingZeros) {
    EXPECT_EQ(FormatFloat(GetParam().value), GetParam().text);
}

// %g leaves fixed notation once the decimal exponent reaches the precision of 6 or drops below -4.
// So 123456 (exponent 5) stays plain and 1234567 (exponent 6) becomes 1.23457e+06; 0.0001 stays
// plain and 0.00001 becomes 1e-05. The float nearest 1.1 is about 1.10000002, which six digits
// round back to 1.1.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatFloatTest,
    ::testing::Values(FloatCase{0.0f, "0"}, FloatCase{22.5f, "22.5"}, FloatCase{45.0f, "45"},
                      FloatCase{1013.25f, "1013.25"}, FloatCase{-12.75f, "-12.75"},
                      FloatCase{123456.0f, "123456"}, FloatCase{1234567.0f, "1.23457e+06"},
                      FloatCase{0.0001f, "0.0001"}, FloatCase{0.00001f, "1e-05"},
                      FloatCase{std::numeric_limits<float>::max(), "3.40282e+38"},
                      FloatCase{std::numeric_limits<float>::denorm_min(), "1.4013e-45"},
                      FloatCase{std::numeric_limits<float>::min(), "1.17549e-38"},
                      FloatCase{std::numeric_limits<float>::infinity(), "inf"},
                      FloatCase{1.1f, "1.1"}));

TEST(FormatPrecipitationTest, SignedDecimal) {
    EXPECT_EQ(FormatPrecipitation(0), "0");
    EXPECT_EQ(FormatPrecipitation(17), "17");
    EXPECT_EQ(FormatPrecipitation(-3), "-3");
    // This smallest integer is also kMissingPrecipitation. The plain formatter still prints its
    // digits; only FormatMeasuredPrecipitation turns it into a dash.
    EXPECT_EQ(FormatPrecipitation(std::numeric_limits<std::int32_t>::min()), "-2147483648");
    EXPECT_EQ(FormatPrecipitation(std::numeric_limits<std::int32_t>::max()), "2147483647");
}

// A missing value is an en dash; every value beside the markers (the
// infinities, the smallest integer but one) keeps its number.
TEST(MissingValueTest, MarkersShowAsADash) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Both sides are char pointers, so the contents need EXPECT_STREQ; EXPECT_EQ would compare
    // addresses.
    EXPECT_STREQ(kMissingText, "\xe2\x80\x93");  // U+2013 in UTF-8
    // Negating a NaN changes just its sign and leaves it a NaN, so both forms must give the dash.
    const std::pair<float, const char*> floats[] = {{kNaN, "\xe2\x80\x93"}, {-kNaN, "\xe2\x80\x93"},
                                                    {22.5f, "22.5"},        {0.0f, "0"},
                                                    {kInf, "inf"},          {-kInf, "-inf"}};
    for (const auto& [value, text] : floats) EXPECT_EQ(FormatMeasured(value), text) << value;
    const std::pair<std::int32_t, const char*> rain[] = {{kMissingPrecipitation, "\xe2\x80\x93"},
                                                         {kMissingPrecipitation + 1, "-2147483647"},
                                                         {0, "0"},
                                                         {12, "12"}};
    for (const auto& [value, text] : rain) {
        EXPECT_EQ(FormatMeasuredPrecipitation(value), text) << value;
    }
    // The compass name of a missing direction is a dash too; a direction
    // beyond the compass keeps its name.
    EXPECT_EQ(ShownWindDirectionName(kNaN), "\xe2\x80\x93");
    EXPECT_EQ(ShownWindDirectionName(90.0f), "Westen");
    EXPECT_EQ(ShownWindDirectionName(kInf), kNothing);
    EXPECT_EQ(ShownWindDirectionName(-1.0f), kNothing);
}

TEST(FluctuationDegreesTest, ClassesOneToThreeOthersZero) {
    // The class is kept as an int because a std::uint8_t would be streamed as a character in a
    // failure message; the call narrows it back. 4 is the first class past the known ones and 255
    // the largest the type can hold.
    const std::pair<int, float> cases[] = {{0, 0.0f},  {1, 22.5f}, {2, 45.0f},
                                           {3, 67.5f}, {4, 0.0f},  {255, 0.0f}};
    for (const auto& [fluctuationClass, degrees] : cases) {
        EXPECT_EQ(FluctuationDegrees(static_cast<std::uint8_t>(fluctuationClass)), degrees)
            << fluctuationClass;
    }
}

TEST(WarningsLineTest, NoneIsNoWarnings) {
    // The time text "x" must not show up: type -1 drops it.
    EXPECT_EQ(WarningsLine(-1, "x"), "No Warnings");
}

TEST(WarningsLineTest, TypeTextTwoBlanksAndTimeInParentheses) {
    EXPECT_EQ(WarningsLine(2, "17.03.2005 14:05:09"),
              "ACHTUNG!! Sturm-Warnung  (17.03.2005 14:05:09)");
    EXPECT_EQ(WarningsLine(1, "17.03.2005 14:05:09"),
              "ACHTUNG!! Glatteis-Warnung  (17.03.2005 14:05:09)");
    // 0, 7 and -2 take the unknown text and still show their time; of the negative types, -1 alone
    // means no warning.
    EXPECT_EQ(WarningsLine(0, "t"), "Unknown Warning  (t)");
    EXPECT_EQ(WarningsLine(7, "t"), "Unknown Warning  (t)");
    EXPECT_EQ(WarningsLine(-2, "t"), "Unknown Warning  (t)");
    // A time that could not be formatted leaves the parentheses empty.
    EXPECT_EQ(WarningsLine(2, ""), "ACHTUNG!! Sturm-Warnung  ()");
}

}  // namespace
}  // namespace ostrel
