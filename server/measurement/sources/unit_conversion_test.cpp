/*
 * Checks the unit conversions and the rounding to whole millimetres against tables of known pairs.
 */
#include "server/measurement/sources/unit_conversion.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The tolerance of 1e-4 covers expected values cut after a few decimals: 41.2 °F is 9.2 × 5/9 =
// 5.1111… °C. At -40 both temperature scales agree.
TEST(UnitConversionTest, ConvertsIntoTheServersUnits) {
    struct Case {
        const char* what;
        double got;
        double expected;
    };
    const Case cases[] = {
        {"32 °F", FahrenheitToCelsius(32), 0},
        {"212 °F", FahrenheitToCelsius(212), 100},
        {"-40 °F", FahrenheitToCelsius(-40), -40},
        {"41.2 °F", FahrenheitToCelsius(41.2), 5.111111},
        {"29.92 inHg", InHgToHpa(29.92), 1013.2079},
        {"101.3 kPa", KpaToHpa(101.3), 1013},
        {"10 mph", MphToKmh(10), 16.09344},
        {"5 m/s", MetresPerSecondToKmh(5), 18},
        {"1 in", InchesToMm(1), 25.4},
        {"0.118 in", InchesToMm(0.118), 2.9972},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.got, c.expected, 1e-4) << c.what;
}

TEST(UnitConversionTest, WholeMillimetresRoundToTheNearest) {
    // 0.49 and 0.5 lie on either side of the rounding step; 1e12 does not fit into 32 bits and
    // stays at the largest value.
    const std::pair<double, std::int32_t> cases[] = {
        {0, 0}, {0.49, 0}, {0.5, 1}, {2.9972, 3}, {1.7018, 2}, {-1, 0}, {1e12, 2147483647},
    };
    for (const auto& [mm, whole] : cases) EXPECT_EQ(WholeMillimetres(mm), whole) << mm;
}

}  // namespace
}  // namespace ostrel
