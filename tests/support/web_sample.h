// A day of station values for the web face's tests, its test host and its
// benchmark: rows every `step` seconds (five minutes unless asked otherwise)
// over the 24 hours up to `end`, with a
// two-hour gap, a temperature that is not a number and a lone row between
// two gaps, and the current values (the newest row's) with the minima and
// maxima of the finite values, as a value reply carries them; and counters
// for /metrics. Deterministic; `variant` shifts the curves, so that a later
// day differs. Header-only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/measured_quantity.h"
#include "common/records.h"
#include "server/web/web_snapshot.h"

namespace ostrel::test {

// Every quantity from the one source.
inline QuantitySources AllFrom(ValueSource source) {
    QuantitySources sources;
    sources.fill(source);
    return sources;
}

// Counters with a different number in each field.
inline WebCounters SampleCounters(std::uint64_t requestsServed = 8) {
    WebCounters counters;
    counters.clients = 3;
    counters.pendingRows = 4;
    counters.pendingLogLines = 5;
    counters.pendingWarnings = 6;
    counters.databaseErrors = 7;
    counters.requestsServed = requestsServed;
    counters.lastStoredRow = 1700000000;
    return counters;
}

struct WebSampleDay {
    CMeasuredData current;
    std::vector<CHistoryEntry> rows;
};

inline WebSampleDay MakeWebSampleDay(std::int64_t end, int variant = 0, std::int64_t step = 300) {
    constexpr std::int64_t kHour = 3600, kDay = 24 * kHour;
    constexpr double kTwoPi = 6.283185307179586;
    WebSampleDay day;
    for (std::int64_t t = end - kDay; t <= end; t += step) {
        const std::int64_t age = end - t;
        if (age > 8 * kHour && age < 10 * kHour) continue;  // the gap
        const std::int64_t fromLone = age - 14 * kHour;
        if (fromLone != 0 && fromLone > -30 * 60 && fromLone < 30 * 60)
            continue;  // around the lone row
        const double phase = kTwoPi * static_cast<double>(t % kDay) / kDay + 0.3 * variant;
        CHistoryEntry row;
        row.m_Time = static_cast<std::uint32_t>(t);
        row.m_WindDirection = static_cast<float>((t / step * 7 + 45 * variant) % 360);
        row.m_WindFluctuation = static_cast<std::uint8_t>(t / step % 4);
        row.m_WindSpeed =
            static_cast<float>(std::round((3.0 + 2.5 * std::sin(phase * 3)) * 10) / 10);
        row.m_Temperature =
            age == 5 * kHour
                ? std::numeric_limits<float>::quiet_NaN()
                : static_cast<float>(std::round((5.0 + 6.0 * std::sin(phase)) * 10) / 10);
        row.m_AirPressure =
            static_cast<float>(std::round((1013.2 + 5.5 * std::cos(phase)) * 10) / 10);
        row.m_Humidity = static_cast<float>(std::round(60.0 + 30.0 * std::sin(phase + 1.0)));
        row.m_Precipitation = std::max(0, static_cast<int>(std::lround(4.0 * std::sin(phase * 2))));
        day.rows.push_back(row);
    }
    const auto range = [&day](auto field) {
        float low = std::numeric_limits<float>::infinity(), high = -low;
        for (const CHistoryEntry& row : day.rows) {
            const float v = static_cast<float>(row.*field);
            if (std::isfinite(v)) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
        return std::pair{low, high};
    };
    const CHistoryEntry& last = day.rows.back();
    const auto [wMin, wMax] = range(&CHistoryEntry::m_WindSpeed);
    const auto [tMin, tMax] = range(&CHistoryEntry::m_Temperature);
    const auto [pMin, pMax] = range(&CHistoryEntry::m_AirPressure);
    const auto [hMin, hMax] = range(&CHistoryEntry::m_Humidity);
    const auto [rMin, rMax] = range(&CHistoryEntry::m_Precipitation);
    day.current = CMeasuredData(
        last.m_WindDirection, last.m_WindFluctuation, last.m_WindSpeed, last.m_Temperature,
        last.m_AirPressure, last.m_Humidity, last.m_Precipitation, wMin, tMin, pMin, hMin,
        static_cast<std::int32_t>(rMin), wMax, tMax, pMax, hMax, static_cast<std::int32_t>(rMax));
    return day;
}

}  // namespace ostrel::test
