#include "platform/odbc_local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>

#include "tests/support/scoped_time_zone.h"

namespace ostrel::odbc {
namespace {

using test::ScopedTimeZone;

LocalFields LocalOf(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Walks local times around daylight-saving changes, forwards and backwards
// in steps that do and do not divide an hour, and compares every answer with
// mktime's, also for times that occur twice or not at all.
TEST(LocalTimeCacheTest, AgreesWithMktimeAcrossZoneChanges) {
    struct Case {
        const char* zone;
        std::int64_t from;  // UTC
    };
    const Case cases[] = {
        {"Europe/Berlin", 1711846800 - 2 * 86400},        // spring 2024
        {"Europe/Berlin", 1729990800 - 2 * 86400},        // autumn 2024
        {"Australia/Lord_Howe", 1712415600 - 2 * 86400},  // half-hour change, April 2024
        {"America/Sao_Paulo", 1541300400 - 2 * 86400},    // midnight change, 2018
        {"Pacific/Apia", 1325239200 - 2 * 86400},         // the skipped day of 2011
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800 - 86400}, {"UTC", 1711846800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedTimeZone zone(c.zone);
        LocalTimeCache forwards, backwards;
        const std::int64_t span = 4 * 86400;
        for (std::int64_t step : {std::int64_t{60}, std::int64_t{7 * 60 + 13}}) {
            for (std::int64_t t = c.from; t < c.from + span; t += step) {
                LocalFields f = LocalOf(t);
                ASSERT_EQ(forwards.ToUtc(f), MkTime(f)) << t;
                // The same local time an hour and a half later, which may
                // not exist or exist twice.
                f.minute += 30;
                f.hour += 1;
                if (f.minute >= 60) f.minute -= 60, f.hour += 1;
                if (f.hour < 24) {
                    ASSERT_EQ(forwards.ToUtc(f), MkTime(f)) << t << " +1:30";
                }
            }
            for (std::int64_t t = c.from + span; t > c.from; t -= step) {
                const LocalFields f = LocalOf(t);
                ASSERT_EQ(backwards.ToUtc(f), MkTime(f)) << t;
            }
        }
    }
}

TEST(LocalTimeCacheTest, OutOfRangeFieldsAreNormalisedAsMktimeDoes) {
    ScopedTimeZone zone("Europe/Berlin");
    LocalTimeCache cache;
    const LocalFields cases[] = {
        {2024, 2, 30, 12, 0, 0}, {2023, 2, 29, 0, 0, 0}, {2024, 12, 31, 23, 59, 60},
        {2024, 1, 1, 24, 0, 0},  {2024, 0, 1, 0, 0, 0},  {1900, 1, 1, 0, 0, 0},
        {2024, 3, 31, 2, 30, 0},  // does not exist in this zone
    };
    for (const LocalFields& f : cases) {
        EXPECT_EQ(cache.ToUtc(f), MkTime(f))
            << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute;
    }
}

TEST(LocalTimeCacheTest, ClearForgetsTheZone) {
    LocalTimeCache cache;
    const LocalFields noon{2024, 7, 1, 12, 0, 0};
    {
        ScopedTimeZone zone("UTC");
        EXPECT_EQ(cache.ToUtc(noon), 1719835200);
        EXPECT_EQ(cache.ToUtc(noon), 1719835200);
    }
    ScopedTimeZone zone("Europe/Berlin");
    cache.Clear();
    EXPECT_EQ(cache.ToUtc(noon), 1719835200 - 7200);
}

// The next second of the local clock, also where the zone's offset changes
// (02:59:59 on the night back to winter time is followed by 03:00:00, not by
// the second 02:00:00).
TEST(NextSecondTest, CountsOnTheClock) {
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        LocalFields from, next;
    };
    const Case cases[] = {
        {{2004, 12, 13, 23, 45, 7}, {2004, 12, 13, 23, 45, 8}},
        {{2004, 12, 31, 23, 59, 59}, {2005, 1, 1, 0, 0, 0}},
        {{2004, 2, 28, 23, 59, 59}, {2004, 2, 29, 0, 0, 0}},
        {{2005, 2, 28, 23, 59, 59}, {2005, 3, 1, 0, 0, 0}},
        {{2004, 10, 31, 2, 59, 59}, {2004, 10, 31, 3, 0, 0}},
        {{2004, 3, 28, 1, 59, 59}, {2004, 3, 28, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        LocalFields next = NextSecond(c.from);
        EXPECT_EQ(std::tie(next.year, next.month, next.day, next.hour, next.minute, next.second),
                  std::tie(c.next.year, c.next.month, c.next.day, c.next.hour, c.next.minute,
                           c.next.second));
    }
}

}  // namespace
}  // namespace ostrel::odbc
