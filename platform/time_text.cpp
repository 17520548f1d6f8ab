#include "platform/time_text.h"

namespace ostrel {

std::string FormatLocalTime(std::time_t t, const char* format) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return {};
    char buffer[128];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

std::string NowLocalTimeText(const char* format) {
    return FormatLocalTime(std::time(nullptr), format);
}

}  // namespace ostrel
