// LocalTimeCache: turns local date-time fields (as read from a TIMESTAMP
// column) into seconds since 1970-01-01 UTC with exactly the result of
// std::mktime with tm_isdst = -1, without calling mktime for every value.
//
// It remembers the UTC offset of one local hour. An hour is remembered only
// when every time in it exists once, and the offset is the same from a day
// before the hour to a day after it; the hour of a daylight-saving change,
// and any hour near one, goes to mktime value by value. This assumes that a
// time zone never changes its offset twice within one day. Fields outside
// their ordinary ranges also go to mktime, which normalises them.
//
// The zone is read when the cache is made: make a fresh one (or Clear it)
// when TZ may have changed. Not thread-safe; one object per user.
#pragma once

#include <cstdint>

namespace ostrel::odbc {

struct LocalFields {
    int year, month, day, hour, minute, second;  // month 1..12, day 1..31
    bool operator==(const LocalFields&) const = default;
};

class LocalTimeCache {
public:
    std::int64_t ToUtc(const LocalFields& f);
    void Clear() { m_valid = false; }

private:
    bool m_valid = false;
    std::int64_t m_hour = 0;    // local seconds (as if UTC) of the remembered hour
    std::int64_t m_offset = 0;  // local minus UTC, seconds, within that hour
};

// Whether year-month-day is a day of the (proleptic Gregorian) calendar.
bool IsCalendarDate(int year, int month, int day);

// The fields read as if they were UTC: seconds since 1970-01-01 00:00:00.
std::int64_t LocalSeconds(const LocalFields& f);

// std::mktime of the fields with tm_isdst = -1.
std::int64_t MkTime(const LocalFields& f);

// The local clock's fields one second after f (the next day, month or year
// when f is the last second of one).
LocalFields NextSecond(const LocalFields& f);

}  // namespace ostrel::odbc
