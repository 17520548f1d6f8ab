#include "platform/odbc_local_time.h"

#include <ctime>

namespace ostrel::odbc {

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool Ordinary(const LocalFields& f) {
    return IsCalendarDate(f.year, f.month, f.day) && f.hour >= 0 && f.hour <= 23 && f.minute >= 0 &&
           f.minute <= 59 && f.second >= 0 && f.second <= 59 && f.year > 1900 && f.year < 9999;
}

std::tm TmOf(const LocalFields& f) {
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    return tm;
}

LocalFields FieldsOf(const std::tm& tm) {
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

bool Same(const LocalFields& a, const LocalFields& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

// Local minus UTC at t; false when the C library cannot tell.
bool OffsetAt(std::int64_t t, std::int64_t& offset, LocalFields* fields = nullptr) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr) return false;
    offset = tm.tm_gmtoff;
    if (fields != nullptr) *fields = FieldsOf(tm);
    return true;
}

}  // namespace

std::int64_t LocalSeconds(const LocalFields& f) {
    return DaysFromCivil(f.year, f.month, f.day) * kDay + f.hour * kHour + f.minute * 60 + f.second;
}

bool IsCalendarDate(int year, int month, int day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

std::int64_t MkTime(const LocalFields& f) {
    std::tm tm = TmOf(f);
    tm.tm_isdst = -1;  // let the time zone rules decide
    return static_cast<std::int64_t>(std::mktime(&tm));
}

LocalFields NextSecond(const LocalFields& f) {
    // Counted on the clock's fields as if they were UTC, so that a change
    // of the zone's offset does not matter.
    std::tm tm = TmOf(f);
    ++tm.tm_sec;
    const std::time_t t = timegm(&tm);
    gmtime_r(&t, &tm);
    return FieldsOf(tm);
}

std::int64_t LocalTimeCache::ToUtc(const LocalFields& f) {
    if (!Ordinary(f)) return MkTime(f);
    const std::int64_t local = LocalSeconds(f);
    const std::int64_t hour = local - ((local % kHour) + kHour) % kHour;
    if (m_valid && hour == m_hour) return local - m_offset;

    // Learn the hour: its first and last second must exist, map back to
    // themselves, and share one offset with the day before and the day after.
    const std::int64_t result = MkTime(f);
    m_valid = false;
    LocalFields first = f, last = f;
    first.minute = first.second = 0;
    last.minute = last.second = 59;
    const std::int64_t t0 = MkTime(first);
    const std::int64_t t1 = MkTime(last);
    std::int64_t o0 = 0, o1 = 0, before = 0, after = 0;
    LocalFields back0{}, back1{};
    if (t1 - t0 == kHour - 1 && OffsetAt(t0, o0, &back0) && OffsetAt(t1, o1, &back1) &&
        Same(back0, first) && Same(back1, last) && o0 == o1 && hour - t0 == o0 &&
        OffsetAt(t0 - kDay, before) && OffsetAt(t1 + kDay, after) && before == o0 && after == o0 &&
        local - o0 == result) {
        m_valid = true;
        m_hour = hour;
        m_offset = o0;
    }
    return result;
}

}  // namespace ostrel::odbc
