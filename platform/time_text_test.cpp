/*
 * Checks parsing and formatting against known instants. Each test sets its own time zone by a
 * POSIX rule string, so that the expected values do not depend on the machine's setting. Parsing
 * is tested against a table of good and malformed texts, then as a round trip with the formatter,
 * and the ISO form with zones on both sides of UTC.
 */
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
    // POSIX counts offsets west of UTC, so CET-1 is one hour ahead. Summer time runs from the last
    // Sunday in March to the last Sunday in October.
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
    // The last value is past the 32-bit range of time_t and falls in the year 2100 in this zone.
    // None lies in the hour repeated in autumn, where the text alone does not tell which instant
    // was meant.
    for (std::time_t t : {std::time_t{0}, std::time_t{1102977907}, std::time_t{1774747800},
                          std::time_t{1782900000}, std::time_t{4102444799}}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(ParseLogTime(FormatLocalTime(t)), t);
    }
}

TEST(TimeTextTest, IsoLocalTimeWithAndWithoutTheOffset) {
    struct Case {
        const char* zone;
        std::time_t t;
        const char* plain;
        const char* withOffset;
    };
    // The last two zones have offsets that are not whole hours. 1700000000 is 22:13:20 UTC; 5:45
    // ahead of it is 03:58:20 on the next day, so the date must change too.
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1102977907, "2004-12-13T23:45:07",
         "2004-12-13T23:45:07+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782900000, "2026-07-01T12:00:00",
         "2026-07-01T12:00:00+02:00"},
        {"UTC0", 0, "1970-01-01T00:00:00", "1970-01-01T00:00:00+00:00"},
        {"<-0330>3:30", 1700000000, "2023-11-14T18:43:20", "2023-11-14T18:43:20-03:30"},
        {"<+0545>-5:45", 1700000000, "2023-11-15T03:58:20", "2023-11-15T03:58:20+05:45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.t));
        test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(FormatIsoLocalTime(c.t, false), c.plain);
        EXPECT_EQ(FormatIsoLocalTime(c.t, true), c.withOffset);
    }
}

}  // namespace
}  // namespace ostrel
