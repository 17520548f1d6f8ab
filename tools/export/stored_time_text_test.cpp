// StoredTimeText writes exactly what the round trip through the instant
// writes (std::mktime, then the local time of the instant), second by
// second over the nights when the clocks change, in zones that change by
// an hour, by half an hour and by a whole day, and for fields out of their
// ranges.
#include "tools/export/stored_time_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/time_text.h"
#include "tests/support/scoped_time_zone.h"

namespace ostrel {
namespace {

using odbc::LocalFields;

std::string RoundTrip(const LocalFields& f) {
    std::string text;
    AppendIsoLocalTime(static_cast<std::time_t>(odbc::MkTime(f)), false, text);
    return text;
}

// Every second of the wall clock from the start of day until hours later,
// on the clock's own fields (skipped and repeated times alike).
std::vector<LocalFields> Seconds(LocalFields day, int hours) {
    std::vector<LocalFields> all;
    LocalFields f = day;
    for (int i = 0; i < hours * 3600; ++i) {
        all.push_back(f);
        f = odbc::NextSecond(f);
    }
    return all;
}

TEST(StoredTimeText, WritesWhatTheRoundTripWrites) {
    struct Case {
        const char* zone;
        LocalFields from;
        int hours;
    };
    const Case cases[] = {
        {"Europe/Berlin", {2026, 10, 25, 0, 0, 0}, 5},       // 02:00..02:59 twice
        {"Europe/Berlin", {2026, 3, 29, 0, 0, 0}, 5},        // 02:00..02:59 skipped
        {"Australia/Lord_Howe", {2026, 4, 5, 0, 0, 0}, 4},   // 01:30..01:59 twice
        {"Australia/Lord_Howe", {2026, 10, 4, 0, 0, 0}, 4},  // 02:00..02:29 skipped
        {"Pacific/Apia", {2011, 12, 29, 22, 0, 0}, 28},      // 30 December skipped
        {"America/St_Johns", {2026, 11, 1, 0, 0, 0}, 3},     // an offset of -3:30
        {"UTC", {1970, 1, 1, 0, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        test::ScopedTimeZone zone(c.zone);
        StoredTimeText time;
        int differences = 0;
        for (const LocalFields& f : Seconds(c.from, c.hours)) {
            std::string text;
            time.Append(f, text);
            const std::string expected = RoundTrip(f);
            if (text != expected && ++differences <= 5) {
                ADD_FAILURE() << expected << " written as " << text;
            }
        }
        EXPECT_EQ(differences, 0);
    }
}

TEST(StoredTimeText, FieldsOutOfTheirRangesAndNullTakeTheRoundTrip) {
    test::ScopedTimeZone zone("Europe/Berlin");
    const LocalFields cases[] = {
        {2026, 2, 30, 12, 0, 0}, {2026, 13, 1, 0, 0, 0},    {2026, 1, 1, 24, 0, 0},
        {2026, 1, 1, 0, 60, 0},  {2026, 1, 1, 0, 0, 60},    {2026, 12, 31, 23, 59, 60},
        {999, 12, 31, 23, 0, 0}, {1000, 1, 1, 0, 0, 0},     {9999, 12, 31, 23, 59, 59},
        {0, 0, 0, 0, 0, 0},      {2026, 0, 10, 10, 10, 10}, {2024, 2, 29, 10, 0, 0},
    };
    StoredTimeText time;
    for (const LocalFields& f : cases) {
        std::string text;
        time.Append(f, text);
        EXPECT_EQ(text, RoundTrip(f)) << f.year << "-" << f.month << "-" << f.day << " " << f.hour
                                      << ":" << f.minute << ":" << f.second;
    }
    std::string null;
    StoredTimeText::AppendNull(null);
    EXPECT_EQ(null, "1970-01-01T01:00:00");
}

}  // namespace
}  // namespace ostrel
