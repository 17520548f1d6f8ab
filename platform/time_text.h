// Local time as text. The server's log and warnings tables store
// "%d.%m.%Y  %H:%M:%S" (two blanks, always 20 characters); the client's
// warnings line uses one blank. An unconvertible time gives an empty text.
// ParseLogTime reads the log tables' form back. FormatIsoLocalTime writes
// ISO 8601 ("2026-12-01T06:30:00", with the zone's offset "+01:00" when asked).
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace ostrel {

inline constexpr const char* kLogTimeFormat = "%d.%m.%Y  %H:%M:%S";
inline constexpr const char* kClientTimeFormat = "%d.%m.%Y %H:%M:%S";

std::string FormatLocalTime(std::time_t t, const char* format = kLogTimeFormat);
std::string NowLocalTimeText(const char* format = kLogTimeFormat);

// The local time of t in ISO 8601, locale-free; withOffset appends the
// zone's offset from UTC at that instant ("+01:00", "-03:30", "+00:00").
// An unconvertible time gives an empty text.
std::string FormatIsoLocalTime(std::time_t t, bool withOffset);
// The same, appended to out (nothing for an unconvertible time).
void AppendIsoLocalTime(std::time_t t, bool withOffset, std::string& out);

// The instant of a log time text (exactly the 20 characters of
// kLogTimeFormat, a date that exists), as std::mktime takes the local time
// (tm_isdst = -1: in the hour repeated when clocks go back, the zone picks
// one of the two); nothing for any other text.
std::optional<std::time_t> ParseLogTime(const std::string& text);

}  // namespace ostrel
