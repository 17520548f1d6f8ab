#include "client/history_chart_data.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::client {
namespace {

constexpr double kDayMs = 86400.0 * 1000.0;
constexpr const char* kTitles[HistoryChartData::kQuantities] = {
    "Temperatur", "Luftdruck", "Luftfeuchtigkeit", "Windstärke", "Niederschlag"};

double Value(const CHistoryEntry& entry, int quantity) {
    switch (quantity) {
        case HistoryChartData::Temperature:
            return entry.m_Temperature;
        case HistoryChartData::AirPressure:
            return entry.m_AirPressure;
        case HistoryChartData::Humidity:
            return entry.m_Humidity;
        case HistoryChartData::WindSpeed:
            return entry.m_WindSpeed;
        default:
            return entry.m_Precipitation;
    }
}

void SetValueRange(HistoryCurve& curve) {
    if (curve.points.isEmpty()) {
        curve.minY = 0;
        curve.maxY = 1;
        return;
    }
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const QPointF& point : curve.points) {
        low = std::min(low, point.y());
        high = std::max(high, point.y());
    }
    // Room of 5 % keeps the extremes off the chart's edge; a flat curve gets
    // a unit either side so that it is drawn in the middle.
    const double room = high > low ? (high - low) * 0.05 : 1.0;
    curve.minY = low - room;
    curve.maxY = high + room;
}

}  // namespace

HistoryChartData BuildHistoryChart(const std::vector<CHistoryEntry>& entries,
                                   std::int64_t nowSecs) {
    std::vector<const CHistoryEntry*> ordered;
    ordered.reserve(entries.size());
    for (const CHistoryEntry& entry : entries) ordered.push_back(&entry);
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const CHistoryEntry* a, const CHistoryEntry* b) { return a->m_Time < b->m_Time; });

    HistoryChartData data;
    for (int q = 0; q < HistoryChartData::kQuantities; ++q) {
        HistoryCurve& curve = data.curves[q];
        curve.title = kTitles[q];
        curve.points.reserve(static_cast<qsizetype>(ordered.size()));
        for (const CHistoryEntry* entry : ordered) {
            const double y = Value(*entry, q);
            if (std::isfinite(y)) curve.points.append(QPointF(entry->m_Time * 1000.0, y));
        }
        SetValueRange(curve);
    }

    if (ordered.empty()) {
        data.maxX = static_cast<double>(nowSecs) * 1000.0;
        data.minX = data.maxX - kDayMs;
    } else {
        data.maxX = ordered.back()->m_Time * 1000.0;
        data.minX = std::min(ordered.front()->m_Time * 1000.0, data.maxX - kDayMs);
    }
    return data;
}

}  // namespace ostrel::client
