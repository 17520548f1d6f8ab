#include "client/history_chart_data.h"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel::client {
namespace {

constexpr double kDayMs = 86400.0 * 1000.0;
constexpr std::uint32_t kT0 = 1'700'000'000u;

CHistoryEntry Entry(std::uint32_t time, float temperature, std::int32_t precipitation,
                    float airPressure = 1000.0f) {
    CHistoryEntry entry;
    entry.m_Time = time;
    entry.m_Temperature = temperature;
    entry.m_Precipitation = precipitation;
    entry.m_AirPressure = airPressure;
    entry.m_Humidity = 50.0f;
    entry.m_WindSpeed = 3.0f;
    return entry;
}

TEST(HistoryChartData, CurvesRangesAndTimeAxis) {
    struct Case {
        const char* name;
        std::vector<CHistoryEntry> entries;
        double minX, maxX;
        QList<QPointF> temperature;
        double temperatureMin, temperatureMax;
        QList<QPointF> precipitation;
        double precipitationMin, precipitationMax;
    };
    const double t0 = kT0 * 1000.0;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"no row: the day up to now", {}, t0 - kDayMs, t0, {}, 0, 1, {}, 0, 1},
        {"one row: flat curves get a unit either side",
         {Entry(kT0 - 60, -5.0f, -2)},
         t0 - 60000 - kDayMs,
         t0 - 60000,
         {{t0 - 60000, -5.0}},
         -6,
         -4,
         {{t0 - 60000, -2.0}},
         -3,
         -1},
        {"below zero, rows out of order are drawn in time order",
         {Entry(kT0 - 120, -10.0f, 0), Entry(kT0 - 240, -20.0f, -4), Entry(kT0 - 180, 0.0f, 6)},
         t0 - 120000 - kDayMs,
         t0 - 120000,
         {{t0 - 240000, -20.0}, {t0 - 180000, 0.0}, {t0 - 120000, -10.0}},
         -21,
         1,
         {{t0 - 240000, -4.0}, {t0 - 180000, 6.0}, {t0 - 120000, 0.0}},
         -4.5,
         6.5},
        {"values that are not numbers are left out",
         {Entry(kT0 - 120, nan, 1), Entry(kT0 - 60, 2.0f, 1), Entry(kT0, inf, 1)},
         t0 - kDayMs,
         t0,
         {{t0 - 60000, 2.0}},
         1,
         3,
         {{t0 - 120000, 1.0}, {t0 - 60000, 1.0}, {t0, 1.0}},
         0,
         2},
        {"a first row more than a day back widens the time axis",
         {Entry(kT0 - 90000, 1.0f, 0), Entry(kT0, 3.0f, 0)},
         t0 - 90000000,
         t0,
         {{t0 - 90000000, 1.0}, {t0, 3.0}},
         0.9,
         3.1,
         {{t0 - 90000000, 0.0}, {t0, 0.0}},
         -1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HistoryChartData data = BuildHistoryChart(c.entries, kT0);
        EXPECT_DOUBLE_EQ(data.minX, c.minX);
        EXPECT_DOUBLE_EQ(data.maxX, c.maxX);
        const HistoryCurve& temperature = data.curves[HistoryChartData::Temperature];
        EXPECT_EQ(temperature.points, c.temperature);
        EXPECT_DOUBLE_EQ(temperature.minY, c.temperatureMin);
        EXPECT_DOUBLE_EQ(temperature.maxY, c.temperatureMax);
        const HistoryCurve& precipitation = data.curves[HistoryChartData::Precipitation];
        EXPECT_EQ(precipitation.points, c.precipitation);
        EXPECT_DOUBLE_EQ(precipitation.minY, c.precipitationMin);
        EXPECT_DOUBLE_EQ(precipitation.maxY, c.precipitationMax);
    }
}

TEST(HistoryChartData, EveryQuantityHasItsCurveInTheWindowsOrder) {
    CHistoryEntry entry;
    entry.m_Time = kT0;
    entry.m_Temperature = 1.0f;
    entry.m_AirPressure = 2.0f;
    entry.m_Humidity = 3.0f;
    entry.m_WindSpeed = 4.0f;
    entry.m_Precipitation = 5;
    entry.m_WindDirection = 6.0f;  // not drawn
    const HistoryChartData data = BuildHistoryChart({entry}, 0);
    const char* titles[] = {"Temperatur", "Luftdruck", "Luftfeuchtigkeit", "Windstärke",
                            "Niederschlag"};
    for (int q = 0; q < HistoryChartData::kQuantities; ++q) {
        EXPECT_EQ(data.curves[q].title, titles[q]);
        EXPECT_EQ(data.curves[q].points, (QList<QPointF>{{kT0 * 1000.0, q + 1.0}})) << q;
    }
}

}  // namespace
}  // namespace ostrel::client
