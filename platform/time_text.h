// Local time as text. The server's log and warnings tables store
// "%d.%m.%Y  %H:%M:%S" (two blanks, always 20 characters); the client's
// warnings line uses one blank. An unconvertible time gives an empty text.
#pragma once

#include <ctime>
#include <string>

namespace ostrel {

inline constexpr const char* kLogTimeFormat = "%d.%m.%Y  %H:%M:%S";
inline constexpr const char* kClientTimeFormat = "%d.%m.%Y %H:%M:%S";

std::string FormatLocalTime(std::time_t t, const char* format = kLogTimeFormat);
std::string NowLocalTimeText(const char* format = kLogTimeFormat);

}  // namespace ostrel
