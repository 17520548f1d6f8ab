/*
 * Converts between time_t and local text with localtime_r and mktime, so the results follow the
 * process's time zone. Formatting goes through strftime or, for ISO 8601, is put together digit by
 * digit so that no locale plays a part. Parsing checks the fixed separators first, then the digits
 * and ranges, and last whether mktime kept the date.
 */
#include "platform/time_text.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace ostrel {
namespace {

// The number of the count digits at text[at]; -1 when one is not a digit.
int Digits(const std::string& text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        // The cast matters: isdigit is undefined for a negative char, such as a byte of a UTF-8
        // umlaut.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string FormatLocalTime(std::time_t t, const char* format) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return {};
    char buffer[128];
    // strftime returns 0 when the text does not fit the buffer, so an overlong format gives an
    // empty text.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

std::string FormatIsoLocalTime(std::time_t t, bool withOffset) {
    std::string out;
    AppendIsoLocalTime(t, withOffset, out);
    return out;
}

void AppendIsoLocalTime(std::time_t t, bool withOffset, std::string& out) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return;
    const auto two = [&out](long value) {
        out += static_cast<char>('0' + value / 10 % 10);
        out += static_cast<char>('0' + value % 10);
    };
    char year[16];
    const auto [end, ec] = std::to_chars(year, year + sizeof year, local.tm_year + 1900L);
    out.append(year, end);
    out += '-';
    two(local.tm_mon + 1);
    out += '-';
    two(local.tm_mday);
    out += 'T';
    two(local.tm_hour);
    out += ':';
    two(local.tm_min);
    out += ':';
    two(local.tm_sec);
    if (withOffset) {
        // Seconds east of UTC, so -12600 gives -210 minutes: the sign is written first, then 210 /
        // 60 = 3 and 210 % 60 = 30, giving "-03:30".
        const long offsetMinutes = local.tm_gmtoff / 60;
        out += offsetMinutes < 0 ? '-' : '+';
        two(std::labs(offsetMinutes) / 60);
        out += ':';
        two(std::labs(offsetMinutes) % 60);
    }
}

std::string NowLocalTimeText(const char* format) {
    return FormatLocalTime(std::time(nullptr), format);
}

std::optional<std::time_t> ParseLogTime(const std::string& text) {
    // "dd.mm.yyyy  HH:MM:SS"
    if (text.size() != 20 || text[2] != '.' || text[5] != '.' || text.compare(10, 2, "  ") != 0 ||
        text[14] != ':' || text[17] != ':') {
        return std::nullopt;
    }
    // The length check above keeps these reads inside the text. A -1 from Digits needs no test of
    // its own, since each range check below refuses it.
    const int day = Digits(text, 0, 2), month = Digits(text, 3, 2), year = Digits(text, 6, 4);
    const int hour = Digits(text, 12, 2), minute = Digits(text, 15, 2);
    const int second = Digits(text, 18, 2);
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 0 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60) {
        return std::nullopt;
    }
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    // A day that the month does not have comes back as another date.
    if (t == static_cast<std::time_t>(-1) || local.tm_mday != day || local.tm_mon != month - 1) {
        // 30.02.2004 comes back from mktime as 1 March, so tm_mday is 1 instead of 30.
        return std::nullopt;
    }
    return t;
}

}  // namespace ostrel
