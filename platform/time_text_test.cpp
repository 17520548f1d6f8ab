#include "platform/time_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/scoped_time_zone.h"

namespace ostrel {
namespace {

struct ParseCase {
    const char* text;
    std::optional<std::time_t> expected;
};

TEST(TimeTextTest, ParseLogTimeReadsExactlyTheLogForm) {
    test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const ParseCase cases[] = {
        {"13.12.2004  23:45:07", 1102977907},
        {"01.07.2026  12:00:00", 1782900000},  // summer time
        {"29.03.2026  03:30:00", 1774747800},  // just after the clocks went forward
        {"29.02.2024  00:00:00", 1709161200},
        {"", std::nullopt},
        {"13.12.2004 23:45:07", std::nullopt},    // one blank
        {"13.12.2004  23:45:07 ", std::nullopt},  // a blank too many
        {"13.12.04  23:45:07", std::nullopt},
        {"13-12-2004  23:45:07", std::nullopt},
        {"1a.12.2004  23:45:07", std::nullopt},
        {"32.12.2004  10:00:00", std::nullopt},
        {"30.02.2004  10:00:00", std::nullopt},  // a day the month does not have
        {"13.13.2004  10:00:00", std::nullopt},
        {"13.12.2004  24:00:00", std::nullopt},
        {"13.12.2004  10:60:00", std::nullopt},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseLogTime(c.text), c.expected);
    }
}

TEST(TimeTextTest, ParseLogTimeReadsBackWhatFormatLocalTimeWrote) {
    test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    for (std::time_t t : {std::time_t{0}, std::time_t{1102977907}, std::time_t{1774747800},
                          std::time_t{1782900000}, std::time_t{4102444799}}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(ParseLogTime(FormatLocalTime(t)), t);
    }
}

}  // namespace
}  // namespace ostrel
