#include "server/measurement/sources/rain_day_counter.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_time_zone.h"

namespace ostrel {
namespace {

// Central European time with its summer time, as the C library's POSIX rule.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(RainDayCounterTest, TheFirstReadingGivesNoAmountAndLaterOnesAddTheirRise) {
    test::ScopedTimeZone zone(kBerlin);
    CRainDayCounter counter;
    const std::int64_t t = 1781474340 - 3600;  // 2026-06-14 22:59 local
    EXPECT_EQ(counter.Add(812.4, t), std::nullopt);
    EXPECT_EQ(counter.Add(812.4, t + 60), 0.0);
    EXPECT_NEAR(*counter.Add(813.2, t + 120), 0.8, 1e-9);
    EXPECT_NEAR(*counter.Add(815.0, t + 180), 2.6, 1e-9);
}

TEST(RainDayCounterTest, ACounterThatGoesDownStartsAgainWithoutANegativeStep) {
    test::ScopedTimeZone zone(kBerlin);
    CRainDayCounter counter;
    const std::int64_t t = 1781474340 - 7200;
    counter.Add(40.0, t);
    EXPECT_NEAR(*counter.Add(42.5, t + 60), 2.5, 1e-9);
    EXPECT_NEAR(*counter.Add(0.0, t + 120), 2.5, 1e-9);  // new batteries
    EXPECT_NEAR(*counter.Add(0.3, t + 180), 2.8, 1e-9);
}

TEST(RainDayCounterTest, TheDayTurnsAtLocalMidnight) {
    test::ScopedTimeZone zone(kBerlin);
    CRainDayCounter counter;
    counter.Add(10.0, 1781474340 - 60);                      // 2026-06-14 23:58 CEST
    EXPECT_NEAR(*counter.Add(12.0, 1781474340), 2.0, 1e-9);  // 23:59
    // 00:01: the rise since 23:59 is the new day's.
    EXPECT_NEAR(*counter.Add(12.4, 1781474460), 0.4, 1e-9);
    EXPECT_EQ(LocalDay(1781474340), 20260614);
    EXPECT_EQ(LocalDay(1781474460), 20260615);
}

// The night the clocks go back has a day of 25 hours: it turns at midnight
// and once only, not with the repeated hour, and the day ends at 24:00
// local, an hour later in UTC than the day before.
TEST(RainDayCounterTest, TheAutumnNightHasOneTwentyFiveHourDay) {
    test::ScopedTimeZone zone(kBerlin);
    CRainDayCounter counter;
    counter.Add(100.0, 1792879140 - 60);                      // 24.10. 23:58 CEST
    EXPECT_NEAR(*counter.Add(101.0, 1792879140), 1.0, 1e-9);  // 23:59
    EXPECT_NEAR(*counter.Add(101.5, 1792879260), 0.5, 1e-9);  // 25.10. 00:01 CEST
    EXPECT_NEAR(*counter.Add(102.0, 1792888200), 1.0, 1e-9);  // 02:30 CEST
    EXPECT_NEAR(*counter.Add(103.0, 1792891800), 2.0, 1e-9);  // 02:30 CET, again
    EXPECT_NEAR(*counter.Add(104.0, 1792967400), 3.0, 1e-9);  // 23:30 CET
    EXPECT_NEAR(*counter.Add(105.0, 1792969140), 4.0, 1e-9);  // 23:59 CET
    EXPECT_NEAR(*counter.Add(105.5, 1792969260), 0.5, 1e-9);  // 26.10. 00:01 CET
}

// Where the clocks go back at 01:00 to midnight, midnight comes twice; the
// second one is the same day.
TEST(RainDayCounterTest, AMidnightThatComesTwiceTurnsTheDayOnce) {
    test::ScopedTimeZone zone("AAA5BBB,M3.2.0/0,M11.1.0/1");
    CRainDayCounter counter;
    counter.Add(5.0, 1793505540 - 60);                       // 31.10. 23:58
    EXPECT_NEAR(*counter.Add(6.0, 1793505540), 1.0, 1e-9);   // 23:59
    EXPECT_NEAR(*counter.Add(7.0, 1793505660), 1.0, 1e-9);   // 01.11. 00:01
    EXPECT_NEAR(*counter.Add(8.0, 1793507400), 2.0, 1e-9);   // 00:30
    EXPECT_NEAR(*counter.Add(9.0, 1793511000), 3.0, 1e-9);   // 00:30 again
    EXPECT_NEAR(*counter.Add(9.5, 1793595540), 3.5, 1e-9);   // 23:59
    EXPECT_NEAR(*counter.Add(10.0, 1793595660), 0.5, 1e-9);  // 02.11. 00:01
}

}  // namespace
}  // namespace ostrel
