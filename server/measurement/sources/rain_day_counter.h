// CRainDayCounter: the day's rain from a sensor's cumulative rain counter
// (rtl_433's rain_mm or rain_in), by difference. The day turns at local
// midnight (the local calendar date changes; a 23- or 25-hour day is one
// day). The first reading after construction only sets the reference and
// gives no amount; each later one adds its rise since the previous reading
// to the day's amount (the rise between the last reading before midnight
// and the first after it counts for the new day). A counter that goes down
// (new batteries, a new sensor) starts again from its new value: no
// negative step, nothing added. The time is passed in (seconds since
// 1970-01-01 UTC), so tests set the clock. One owner; not thread-safe.
#pragma once

#include <cstdint>
#include <optional>

namespace ostrel {

// The local calendar date of a time as yyyymmdd.
std::int32_t LocalDay(std::int64_t time);

class CRainDayCounter {
public:
    // counterMm: the counter's reading in millimetres. The day's amount so
    // far in millimetres; none for the first reading.
    std::optional<double> Add(double counterMm, std::int64_t now);

private:
    std::optional<double> m_last;
    std::int32_t m_day = 0;
    double m_today = 0;
};

}  // namespace ostrel
