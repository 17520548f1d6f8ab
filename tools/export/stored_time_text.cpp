#include "tools/export/stored_time_text.h"

#include <charconv>
#include <ctime>
#include <optional>

#include "platform/time_text.h"

namespace ostrel {
namespace {

void AppendTwo(int value, std::string& out) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

// The local fields of an instant; false when the C library cannot say.
bool LocalOf(std::int64_t seconds, odbc::LocalFields& f) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return false;
    f = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
         local.tm_hour,        local.tm_min,     local.tm_sec};
    return true;
}

// The instant whose local time is f, found with localtime_r alone: mktime
// reads the zone again on every call. Starts from f as if it were UTC and
// corrects by the offset met; none when that does not arrive at f (a
// skipped time, or a zone whose offset changes around it).
std::optional<std::int64_t> InstantOf(const odbc::LocalFields& f) {
    const std::int64_t asUtc = odbc::LocalSeconds(f);
    std::int64_t t = asUtc;
    for (int attempt = 0; attempt < 3; ++attempt) {
        odbc::LocalFields back{};
        if (!LocalOf(t, back)) return std::nullopt;
        if (back == f) return t;
        t = asUtc - (odbc::LocalSeconds(back) - t);
    }
    return std::nullopt;
}

bool InRanges(const odbc::LocalFields& f) {
    return f.year >= 1000 && f.year <= 9999 && odbc::IsCalendarDate(f.year, f.month, f.day) &&
           f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 &&
           f.second <= 59;
}

}  // namespace

bool StoredTimeText::WholeHour(const odbc::LocalFields& f) {
    const odbc::LocalFields first{f.year, f.month, f.day, f.hour, 0, 0};
    if (first == m_hour) return m_whole;
    m_hour = first;
    // Both ends are times of the clock with a whole hour between them: no
    // time of the hour is skipped, so each maps back to itself through
    // mktime (in a repeated hour, whichever instant it picks shows the same
    // wall time).
    const odbc::LocalFields last{f.year, f.month, f.day, f.hour, 59, 59};
    const std::optional<std::int64_t> from = InstantOf(first);
    const std::optional<std::int64_t> to = InstantOf(last);
    m_whole = from && to && *to - *from == 3599;
    return m_whole;
}

void StoredTimeText::Append(const odbc::LocalFields& stored, std::string& out) {
    if (!InRanges(stored) || !WholeHour(stored)) {
        AppendIsoLocalTime(static_cast<std::time_t>(m_toUtc.ToUtc(stored)), false, out);
        return;
    }
    char year[8];
    const auto [end, ec] = std::to_chars(year, year + sizeof year, stored.year);
    out.append(year, end);
    out += '-';
    AppendTwo(stored.month, out);
    out += '-';
    AppendTwo(stored.day, out);
    out += 'T';
    AppendTwo(stored.hour, out);
    out += ':';
    AppendTwo(stored.minute, out);
    out += ':';
    AppendTwo(stored.second, out);
}

void StoredTimeText::AppendNull(std::string& out) {
    AppendIsoLocalTime(0, false, out);
}

}  // namespace ostrel
