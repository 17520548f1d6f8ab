// HistoryChartData: what the chart window draws from a history reply, worked
// out without a window. Five curves against time, in the order the window
// stacks them (temperature, air pressure, humidity, wind speed,
// precipitation); x is milliseconds since 1970-01-01 UTC, y the value as the
// station sent it. All curves share one time range: the 24 hours up to the
// newest row (widened to the oldest row if that lies further back), or the
// 24 hours up to now when there is no row. Each curve's value range spans its
// values with 5 % room above and below (±1 around a single value, 0 to 1
// without values). Values that are not finite (NaN, infinity) are left out of
// curves and ranges. Rows are drawn in time order. Pure; thread-safe.
#pragma once

#include <QList>
#include <QPointF>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"

namespace ostrel::client {

struct HistoryCurve {
    std::string title;
    QList<QPointF> points;
    double minY = 0;
    double maxY = 1;
};

struct HistoryChartData {
    enum Quantity { Temperature, AirPressure, Humidity, WindSpeed, Precipitation, kQuantities };

    double minX = 0;  // ms since 1970-01-01 UTC
    double maxX = 0;
    std::array<HistoryCurve, kQuantities> curves;
};

// nowSecs (seconds since 1970-01-01 UTC) places the time range when there is no row.
HistoryChartData BuildHistoryChart(const std::vector<CHistoryEntry>& entries, std::int64_t nowSecs);

}  // namespace ostrel::client
