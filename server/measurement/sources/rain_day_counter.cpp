/*
 * Keeps the previous reading, its local date and the running amount, and builds each result from
 * them.
 */
#include "server/measurement/sources/rain_day_counter.h"

#include <ctime>

namespace ostrel {

std::int32_t LocalDay(std::int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return 0;
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::optional<double> CRainDayCounter::Add(double counterMm, std::int64_t now) {
    const std::int32_t day = LocalDay(now);
    if (!m_last) {
        m_last = counterMm;
        m_day = day;
        return std::nullopt;
    }
    // Resets before the rise is added: 12.0 before midnight and 12.4 after it give 0.4 for the new
    // day.
    if (day != m_day) {
        m_day = day;
        m_today = 0;
    }
    if (counterMm > *m_last) m_today += counterMm - *m_last;
    m_last = counterMm;
    return m_today;
}

}  // namespace ostrel
