#include "tools/export/stored_time_text.h"

#include <charconv>
#include <ctime>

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
    // Both ends come back, and a whole hour lies between them: no time of
    // the hour is skipped, and each maps back to itself (in a repeated
    // hour, whichever instant mktime picks shows the same wall time).
    const odbc::LocalFields last{f.year, f.month, f.day, f.hour, 59, 59};
    const std::int64_t from = odbc::MkTime(first);
    const std::int64_t to = odbc::MkTime(last);
    odbc::LocalFields back{};
    m_whole = to - from == 3599 && LocalOf(from, back) && back == first && LocalOf(to, back) &&
              back == last;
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
