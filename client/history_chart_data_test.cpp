/*
 * Checks the chart data against tables of small, hand-worked inputs. Some tests go through
 * BuildHistoryChart and look at its segments, axes and time range; others call the spacing, axis
 * and tick functions directly, so that a failure points at one rule. Entry, Rows and At build the
 * input rows and the expected points from the same instants in seconds. Tests that depend on local
 * time set a zone for their scope, since labels and tick positions follow the local clock.
 */
#include "client/history_chart_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/measured_quantity.h"
#include "tests/support/scoped_time_zone.h"

namespace ostrel::client {
namespace {

constexpr double kDayMs = 86400.0 * 1000.0;
constexpr double kHourMs = 3600.0 * 1000.0;
constexpr std::uint32_t kT0 = 1'700'000'000u;  // 14.11.2023 23:13:20 in Berlin
// 29.10.2023 00:00 CEST: clocks go back from 03:00 CEST to 02:00 CET 3 h later.
constexpr std::uint32_t kAutumnMidnight = 1'698'530'400u;
// 26.03.2023 00:00 CET: clocks go forward from 02:00 CET to 03:00 CEST 2 h later.
constexpr std::uint32_t kSpringMidnight = 1'679'785'200u;
// The client's request interval (its default, 2 minutes).
constexpr std::int64_t kInterval = 120;
// Floats, as the fields they go into; BuildHistoryChart sees them after widening to double, which
// keeps NaN and infinity as they are.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The quantities without a parameter get fixed finite values, so their curves never break for a
// missing value. Precipitation defaults to 0, a measured amount and not the missing marker.
CHistoryEntry Entry(std::uint32_t time, float temperature, std::int32_t precipitation = 0) {
    CHistoryEntry entry;
    entry.m_Time = time;
    entry.m_Temperature = temperature;
    entry.m_Precipitation = precipitation;
    entry.m_AirPressure = 1000.0f;
    entry.m_Humidity = 50.0f;
    entry.m_WindSpeed = 3.0f;
    return entry;
}

// Rows every spacing seconds from start, temperature i at row i.
std::vector<CHistoryEntry> Rows(std::uint32_t start, int count, std::uint32_t spacing) {
    // The temperature equals the row's index, so a test can tell from y which row a point came
    // from.
    std::vector<CHistoryEntry> rows;
    for (int i = 0; i < count; ++i) rows.push_back(Entry(start + i * spacing, float(i)));
    return rows;
}

// Scales by 1000.0 just as BuildHistoryChart does, so the points can be compared for equality and
// need no tolerance.
QPointF At(std::uint32_t time, double y) {
    return {time * 1000.0, y};
}

using Segments = std::vector<QList<QPointF>>;

// Each row of the table gives entries and the temperature segments they must produce. With four
// rows or more the break follows from the rows themselves, with fewer from kInterval, which allows
// gaps up to 3 × 120 = 360 seconds.
TEST(HistoryChartData, LinesBreakAtGapsAndAtValuesThatAreNotFinite) {
    struct Case {
        const char* name;
        std::vector<CHistoryEntry> entries;
        Segments temperature;
    };
    const std::uint32_t t = kT0;
    // In the two cases at the limit the differences are 60, 60, 180 (or 181) and 60. The median
    // stays 60, so the limit is 180 seconds: 180 is not more than that and joins, 181 breaks. The
    // eight-hour gap does not move the median either.
    const Case cases[] = {
        {"no row", {}, {}},
        {"one row is a marker", {Entry(t, 5)}, {{At(t, 5)}}},
        {"rows a minute apart are one line",
         {Entry(t, 1), Entry(t + 60, 2), Entry(t + 120, 3)},
         {{At(t, 1), At(t + 60, 2), At(t + 120, 3)}}},
        {"a night without rows breaks the line",
         {Entry(t, 1), Entry(t + 60, 2), Entry(t + 120, 3), Entry(t + 120 + 8 * 3600, 4),
          Entry(t + 180 + 8 * 3600, 5)},
         {{At(t, 1), At(t + 60, 2), At(t + 120, 3)},
          {At(t + 120 + 8 * 3600, 4), At(t + 180 + 8 * 3600, 5)}}},
        {"exactly three times the usual spacing still joins",
         {Entry(t, 1), Entry(t + 60, 2), Entry(t + 120, 3), Entry(t + 300, 4), Entry(t + 360, 5)},
         {{At(t, 1), At(t + 60, 2), At(t + 120, 3), At(t + 300, 4), At(t + 360, 5)}}},
        {"one second more breaks it",
         {Entry(t, 1), Entry(t + 60, 2), Entry(t + 120, 3), Entry(t + 301, 4), Entry(t + 361, 5)},
         {{At(t, 1), At(t + 60, 2), At(t + 120, 3)}, {At(t + 301, 4), At(t + 361, 5)}}},
        {"a lone row after a gap is a marker",
         {Entry(t, 1), Entry(t + 60, 2), Entry(t + 120, 3), Entry(t + 3600, 4)},
         {{At(t, 1), At(t + 60, 2), At(t + 120, 3)}, {At(t + 3600, 4)}}},
        {"a value that is not a number breaks the line there",
         {Entry(t, 1), Entry(t + 60, 2), Entry(t + 120, kNaN), Entry(t + 180, 4),
          Entry(t + 240, 5)},
         {{At(t, 1), At(t + 60, 2)}, {At(t + 180, 4), At(t + 240, 5)}}},
        {"a value between two infinities is a marker",
         {Entry(t, 1), Entry(t + 60, kInf), Entry(t + 120, 3), Entry(t + 180, -kInf),
          Entry(t + 240, 5)},
         {{At(t, 1)}, {At(t + 120, 3)}, {At(t + 240, 5)}}},
        {"no finite value, no line", {Entry(t, kNaN), Entry(t + 60, kNaN)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The segments do not depend on the current time, so kT0 serves for every case, even with
        // rows that lie after it.
        const HistoryChartData data = BuildHistoryChart(c.entries, kT0, kInterval);
        EXPECT_EQ(data.curves[HistoryChartData::Temperature].segments, c.temperature);
    }
}

// Three rows a minute apart lie well within the 360 seconds that kInterval allows, so the only
// reason for a break is the NaN. The rain of the same row is present and must stay in its line.
TEST(HistoryChartData, OnlyTheQuantityWithTheMissingValueBreaks) {
    const HistoryChartData data = BuildHistoryChart(
        {Entry(kT0, 1, 4), Entry(kT0 + 60, kNaN, 5), Entry(kT0 + 120, 3, 6)}, kT0, kInterval);
    EXPECT_EQ(data.curves[HistoryChartData::Temperature].segments,
              (Segments{{At(kT0, 1)}, {At(kT0 + 120, 3)}}));
    EXPECT_EQ(data.curves[HistoryChartData::Precipitation].segments,
              (Segments{{At(kT0, 4), At(kT0 + 60, 5), At(kT0 + 120, 6)}}));
}

// Missing values (NaN, the precipitation marker) leave gaps in their own
// curve and stay out of its axis: the axis is that of the values measured.
TEST(HistoryChartData, MissingValuesAreGapsAndStayOutOfTheAxis) {
    // An integer has no NaN, so a missing amount is a reserved number. Were it taken as an amount,
    // it would show up as a point and stretch the axis.
    constexpr std::int32_t kNoRain = kMissingPrecipitation;
    const std::uint32_t t = kT0;
    struct Case {
        const char* name;
        std::vector<CHistoryEntry> entries;
        Segments temperature;
        ValueAxisRange temperatureAxis;
        Segments precipitation;
        ValueAxisRange precipitationAxis;
    };
    // The axes are worked out from the measured values alone. Temperatures 1..4 need six intervals
    // of 0.5; rain of 2 and 3 is first extended to 0..3, which again takes six of 0.5. Rain of 1
    // throughout becomes 0..1 in steps of 0.2, as 0.1 would need ten. In the last case the large
    // negative amount keeps the rain axis from being cut at 0, and the steady temperature of 0
    // gets one step on each side.
    const Case cases[] = {
        {"the marker in the middle breaks the rain line only",
         {Entry(t, 1, 2), Entry(t + 60, 2, kNoRain), Entry(t + 120, 3, 3), Entry(t + 180, 4, 3)},
         {{At(t, 1), At(t + 60, 2), At(t + 120, 3), At(t + 180, 4)}},
         {1, 4, 0.5, 1},
         {{At(t, 2)}, {At(t + 120, 3), At(t + 180, 3)}},
         {0, 3, 0.5, 1}},
        {"both missing on different rows",
         {Entry(t, -2, kNoRain), Entry(t + 60, kNaN, 1), Entry(t + 120, 2, 1),
          Entry(t + 180, 4, kNoRain)},
         {{At(t, -2)}, {At(t + 120, 2), At(t + 180, 4)}},
         {-2, 4, 1, 0},
         {{At(t + 60, 1), At(t + 120, 1)}},
         {0, 1, 0.2, 1}},
        {"nothing measured: no line, the empty axes",
         {Entry(t, kNaN, kNoRain), Entry(t + 60, kNaN, kNoRain)},
         {},
         {0, 1, 0.2, 1},
         {},
         {0, 1, 0.2, 1}},
        {"the integer beside the marker is an amount",
         {Entry(t, 0, kNoRain + 1), Entry(t + 60, 0, 0)},
         {{At(t, 0), At(t + 60, 0)}},
         {-1, 1, 1, 0},
         {{At(t, kNoRain + 1.0), At(t + 60, 0)}},
         {-2.5e9, 0, 5e8, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HistoryChartData data = BuildHistoryChart(c.entries, kT0, kInterval);
        EXPECT_EQ(data.curves[HistoryChartData::Temperature].segments, c.temperature);
        // Compares min, max, step and decimals exactly, with no tolerance. This works because the
        // bounds are computed as a whole index times m, divided or multiplied by a power of ten.
        EXPECT_EQ(data.curves[HistoryChartData::Temperature].axis, c.temperatureAxis);
        EXPECT_EQ(data.curves[HistoryChartData::Precipitation].segments, c.precipitation);
        EXPECT_EQ(data.curves[HistoryChartData::Precipitation].axis, c.precipitationAxis);
    }
}

// The interval is part of each case because it decides the breaks here: 120 seconds allow gaps up
// to 360, 3600 seconds up to 10800, so rows 7200 seconds apart join.
TEST(HistoryChartData, FewerThanFourRowsBreakByTheRequestInterval) {
    struct Case {
        const char* name;
        std::vector<CHistoryEntry> entries;
        std::int64_t interval;
        Segments temperature;
    };
    const std::uint32_t t = kT0;
    // The last case shows the switch at four rows. Its differences are 60, 60 and 240, so the
    // median of 60 puts the limit at 180 and the gap of 240 breaks, although the request interval
    // would have allowed 360.
    const Case cases[] = {
        {"two rows ten hours apart are two markers",
         {Entry(t, 1), Entry(t + 10 * 3600, 2)},
         kInterval,
         {{At(t, 1)}, {At(t + 10 * 3600, 2)}}},
        {"three rows, ten hours after the first two",
         {Entry(t, 1), Entry(t + 120, 2), Entry(t + 120 + 10 * 3600, 3)},
         kInterval,
         {{At(t, 1), At(t + 120, 2)}, {At(t + 120 + 10 * 3600, 3)}}},
        {"three times the interval still joins",
         {Entry(t, 1), Entry(t + 3 * 120, 2)},
         kInterval,
         {{At(t, 1), At(t + 3 * 120, 2)}}},
        {"one second more breaks",
         {Entry(t, 1), Entry(t + 3 * 120 + 1, 2)},
         kInterval,
         {{At(t, 1)}, {At(t + 3 * 120 + 1, 2)}}},
        {"an hourly interval joins rows two hours apart",
         {Entry(t, 1), Entry(t + 2 * 3600, 2), Entry(t + 4 * 3600, 3)},
         3600,
         {{At(t, 1), At(t + 2 * 3600, 2), At(t + 4 * 3600, 3)}}},
        {"four rows go by their own spacing again",
         {Entry(t, 1), Entry(t + 60, 2), Entry(t + 120, 3), Entry(t + 360, 4)},
         kInterval,
         {{At(t, 1), At(t + 60, 2), At(t + 120, 3)}, {At(t + 360, 4)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HistoryChartData data = BuildHistoryChart(c.entries, kT0 + 86400, c.interval);
        EXPECT_EQ(data.curves[HistoryChartData::Temperature].segments, c.temperature);
    }
}

// Covers no instant and a single one, which have no difference and give 0, and both odd and even
// counts. For 0, 10, 1000 the differences 10 and 990 average to 500: with only two, one long gap
// still pulls the result, which is why BuildHistoryChart does not rely on so few rows.
TEST(HistoryChartData, TheUsualSpacingIsTheMedianOfTheDifferences) {
    struct Case {
        std::vector<double> instants;
        double spacing;
    } cases[] = {
        {{}, 0},
        {{5}, 0},
        {{0, 60}, 60},
        {{0, 60, 120, 240, 360}, 90},  // even count: the mean of the middle two
        {{0, 60, 120, 180, 28980}, 60},
        {{0, 10, 1000}, 500},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(UsualSpacing(c.instants), c.spacing) << c.instants.size();
    }
}

TEST(HistoryChartData, TheAutumnNightIsOneLineForwardInTime) {
    // The points take their x from the instants and not from local time, so the repeated hour must
    // not fold the line back on itself.
    ostrel::test::ScopedTimeZone berlin("Europe/Berlin");
    // Rows every ten minutes from 00:00 to 05:00, with the instants the
    // server sends: stored order, the second pass of 02:00..02:59 after the
    // first, so 36 instants that increase strictly.
    const std::vector<CHistoryEntry> rows = Rows(kAutumnMidnight, 37, 600);
    const HistoryChartData data = BuildHistoryChart(rows, kAutumnMidnight, kInterval);
    const Segments& segments = data.curves[HistoryChartData::Temperature].segments;
    // ASSERT and not EXPECT, because the lines below index into segments[0] and would read past
    // the end if there were no segment.
    ASSERT_EQ(segments.size(), 1u);
    ASSERT_EQ(segments[0].size(), 37);
    for (qsizetype i = 1; i < segments[0].size(); ++i) {
        EXPECT_GT(segments[0][i].x(), segments[0][i - 1].x()) << i;
        // Rows sets the temperature to the index, so this also shows that no row was dropped or
        // moved.
        EXPECT_EQ(segments[0][i].y(), double(i));
    }
}

// Ticks are listed by their real distance from the start, with the local label beside it. On the
// nights of a clock change the two drift apart, and that is what these cases pin down.
TEST(HistoryChartData, TimeTicksSitOnWholeLocalHours) {
    struct Case {
        const char* name;
        const char* zone;
        double from, to;
        int step;
        std::vector<std::pair<double, const char*>> ticks;  // seconds after `from`
    };
    const double autumn = kAutumnMidnight * 1000.0;
    const double spring = kSpringMidnight * 1000.0;
    const double day = kT0 * 1000.0 - kDayMs;   // 13.11.2023 23:13:20 CET
    const double midnightAfter = 46 * 60 + 40;  // 14.11.2023 00:00 CET, in seconds after it
    // The steps follow from the spans: 24 hours are exactly 8 × 3 and take 3, while the 25 hours
    // of the autumn day are one too many and take 4. That day's ticks are five real hours apart
    // once, across the repeated hour, and four after that. Both ends of the range count, so a tick
    // on the last instant is expected too.
    const Case cases[] = {
        {"autumn night: 02:00 comes twice",
         "Europe/Berlin",
         autumn,
         autumn + 6 * kHourMs,
         1,
         {{0, "00:00"},
          {1 * 3600, "01:00"},
          {2 * 3600, "02:00"},
          {3 * 3600, "02:00"},
          {4 * 3600, "03:00"},
          {5 * 3600, "04:00"},
          {6 * 3600, "05:00"}}},
        {"spring night: no 02:00",
         "Europe/Berlin",
         spring,
         spring + 5 * kHourMs,
         1,
         {{0, "00:00"},
          {1 * 3600, "01:00"},
          {2 * 3600, "03:00"},
          {3 * 3600, "04:00"},
          {4 * 3600, "05:00"},
          {5 * 3600, "06:00"}}},
        {"a day: every three hours from midnight",
         "Europe/Berlin",
         day,
         day + kDayMs,
         3,
         {{midnightAfter, "00:00"},
          {midnightAfter + 3 * 3600, "03:00"},
          {midnightAfter + 6 * 3600, "06:00"},
          {midnightAfter + 9 * 3600, "09:00"},
          {midnightAfter + 12 * 3600, "12:00"},
          {midnightAfter + 15 * 3600, "15:00"},
          {midnightAfter + 18 * 3600, "18:00"},
          {midnightAfter + 21 * 3600, "21:00"}}},
        {"the autumn day: four-hour ticks, 04:00 five real hours after midnight",
         "Europe/Berlin",
         autumn,
         autumn + 25 * kHourMs,
         4,
         {{0, "00:00"},
          {5 * 3600, "04:00"},
          {9 * 3600, "08:00"},
          {13 * 3600, "12:00"},
          {17 * 3600, "16:00"},
          {21 * 3600, "20:00"},
          {25 * 3600, "00:00"}}},
        {"a zone half an hour off UTC",
         "Asia/Kolkata",
         kT0 * 1000.0,
         kT0 * 1000.0 + 3 * kHourMs,
         1,
         // 1700000000 is 03:43:20 in Kolkata: 04:00 comes 16 min 40 s later.
         {{1000, "04:00"}, {1000 + 3600, "05:00"}, {1000 + 2 * 3600, "06:00"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ostrel::test::ScopedTimeZone zone(c.zone);
        // The step is checked first, and the ticks are then made from the expected step, so a
        // wrong step does not also spoil the comparison of the ticks.
        EXPECT_EQ(TimeStepHours(c.from, c.to), c.step);
        std::vector<TimeTick> expected;
        for (const auto& [seconds, label] : c.ticks) {
            expected.push_back({c.from + seconds * 1000, QString::fromLatin1(label)});
        }
        EXPECT_EQ(TimeTicks(c.from, c.to, c.step), expected);
    }
}

TEST(HistoryChartData, TheTimeStepIsTheSmallestThatGivesAtMostEightIntervals) {
    const struct {
        double spanHours;
        int step;
    } cases[] = {{0, 1},    {1, 1},  {8, 1},  {8.001, 2}, {16, 2},   {24, 3},
                 {24.5, 4}, {32, 4}, {48, 6}, {96, 12},   {192, 24}, {500, 24}};
    for (const auto& c : cases) {
        EXPECT_EQ(TimeStepHours(kT0 * 1000.0, kT0 * 1000.0 + c.spanHours * kHourMs), c.step)
            << c.spanHours;
    }
}

TEST(HistoryChartData, ValueAxesHaveRoundTicks) {
    struct Case {
        double low, high;
        ValueAxisRange axis;
    } cases[] = {
        {-4.6, 8.6, {-5, 10, 5, 0}},
        {1009.8, 1014.2, {1009, 1015, 1, 0}},
        {21.3f, 22.1f, {21.2, 22.2, 0.2, 1}},  // float values as the station sends them
        {0, 0.7, {0, 0.8, 0.2, 1}},
        {0, 1, {0, 1, 0.2, 1}},
        {-3, 0, {-3, 0, 0.5, 1}},
        {0, 6, {0, 6, 1, 0}},
        {0, 6.0000000001, {0, 6, 1, 0}},  // within the rounding allowance
        {0, 6.01, {0, 8, 2, 0}},
        {0, 1000, {0, 1000, 200, 0}},
        {-0.013, 0.004, {-0.015, 0.005, 0.005, 3}},
        {5, 5, {4, 6, 1, 0}},  // equal ends: one step more each side
        {5.5, 5.5, {4, 7, 1, 0}},
        {-2, -2, {-3, -1, 1, 0}},
    };
    for (const auto& c : cases) {
        // Without this a failure would not tell which range it came from, as the cases have no
        // names.
        SCOPED_TRACE(testing::Message() << c.low << ".." << c.high);
        const ValueAxisRange axis = RoundValueAxis(c.low, c.high);
        EXPECT_NEAR(axis.min, c.axis.min, 1e-12);
        EXPECT_NEAR(axis.max, c.axis.max, 1e-12);
        EXPECT_DOUBLE_EQ(axis.step, c.axis.step);
        EXPECT_EQ(axis.decimals, c.axis.decimals);
        // These checks hold for any range, whatever the table says: at most six intervals, and a
        // whole number of them, so that the last tick falls on the axis' upper end.
        const double intervals = (axis.max - axis.min) / axis.step;
        EXPECT_LE(intervals, 6 + 1e-9);
        EXPECT_NEAR(intervals, std::round(intervals), 1e-9);
    }
}

TEST(HistoryChartData, AxesOfTheQuantities) {
    using Q = HistoryChartData;
    struct Case {
        const char* name;
        Q::Quantity quantity;
        std::vector<double> values;
        ValueAxisRange axis;
    } cases[] = {
        {"precipitation from zero", Q::Precipitation, {3, 7}, {0, 8, 2, 0}},
        {"a dry day", Q::Precipitation, {0, 0}, {0, 1, 1, 0}},
        {"precipitation below zero is shown", Q::Precipitation, {-3, 7}, {-4, 8, 2, 0}},
        {"wind without values", Q::WindSpeed, {}, {0, 1, 0.2, 1}},
        {"a steady wind", Q::WindSpeed, {4.2, 4.2}, {0, 5, 1, 0}},
        {"humidity up to 100", Q::Humidity, {97, 100}, {97, 100, 0.5, 1}},
        {"steady humidity near 100", Q::Humidity, {99.5, 99.5}, {98, 100, 1, 0}},
        {"steady humidity near 0", Q::Humidity, {0.5, 0.5}, {0, 2, 1, 0}},
        {"humidity beyond 100 is shown", Q::Humidity, {50, 104}, {50, 110, 10, 0}},
        {"temperature on both sides of zero", Q::Temperature, {8.6, -4.6}, {-5, 10, 5, 0}},
        {"air pressure", Q::AirPressure, {1013.25, 1009.8, 1014.2}, {1009, 1015, 1, 0}},
        {"temperature without values", Q::Temperature, {}, {0, 1, 0.2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ValueAxisRange axis = QuantityAxis(c.quantity, c.values);
        EXPECT_NEAR(axis.min, c.axis.min, 1e-12);
        EXPECT_NEAR(axis.max, c.axis.max, 1e-12);
        EXPECT_DOUBLE_EQ(axis.step, c.axis.step);
        EXPECT_EQ(axis.decimals, c.axis.decimals);
    }
}

// The start is a day before now unless a row is older, the end is now unless a row is later.
// Widening by even a little changes the step, as 24 hours are exactly the most that step 3 covers.
TEST(HistoryChartData, TheTimeAxisIsTheDayUpToNow) {
    ostrel::test::ScopedTimeZone berlin("Europe/Berlin");
    struct Case {
        const char* name;
        std::vector<CHistoryEntry> entries;
        double minX, maxX;
        int step;
    };
    const double t0 = kT0 * 1000.0;
    // Four hours of rows every ten minutes that ended 20 hours ago.
    const std::vector<CHistoryEntry> stale = Rows(kT0 - 24 * 3600, 25, 600);
    // The older row is 90000 seconds, or 25 hours, before now and the later one 90 seconds after
    // it; both push the span over 24 hours and the step from 3 to 4.
    const Case cases[] = {
        {"no row", {}, t0 - kDayMs, t0, 3},
        {"rows of a minute ago", {Entry(kT0 - 120, 1), Entry(kT0 - 60, 2)}, t0 - kDayMs, t0, 3},
        {"rows that ended 20 hours ago stay on the left", stale, t0 - kDayMs, t0, 3},
        {"an older first row widens it",
         {Entry(kT0 - 90000, 1), Entry(kT0 - 60, 3)},
         t0 - 90000000,
         t0,
         4},
        {"a row after now (a server clock ahead) is on the axis",
         {Entry(kT0 - 60, 1), Entry(kT0 + 90, 2)},
         t0 - kDayMs,
         t0 + 90000,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HistoryChartData data = BuildHistoryChart(c.entries, kT0, kInterval);
        EXPECT_DOUBLE_EQ(data.minX, c.minX);
        EXPECT_DOUBLE_EQ(data.maxX, c.maxX);
        EXPECT_EQ(data.timeStepHours, c.step);
        // Shows only that BuildHistoryChart passes its own range and step on to TimeTicks; where
        // the ticks belong is tested above.
        EXPECT_EQ(data.timeTicks, TimeTicks(c.minX, c.maxX, c.step));
        EXPECT_FALSE(data.timeTicks.empty());
    }
}

// Each drawn quantity gets a different value, 1 to 5 in the order of the enum, so curve q must
// show q + 1. Two quantities swapped, or a title or unit in the wrong place, would be seen at
// once.
TEST(HistoryChartData, EveryQuantityHasItsCurveInTheWindowsOrder) {
    CHistoryEntry entry;
    entry.m_Time = kT0;
    entry.m_Temperature = 1.0f;
    entry.m_AirPressure = 2.0f;
    entry.m_Humidity = 3.0f;
    entry.m_WindSpeed = 4.0f;
    entry.m_Precipitation = 5;
    entry.m_WindDirection = 6.0f;  // not drawn
    // A single row gives one segment with one point in each curve.
    const HistoryChartData data = BuildHistoryChart({entry}, kT0, kInterval);
    const char* titles[] = {"Temperatur", "Luftdruck", "Luftfeuchtigkeit", "Windstärke",
                            "Niederschlag"};
    const char* units[] = {"°C", "hPa", "%", "km/h", "mm"};
    for (int q = 0; q < HistoryChartData::kQuantities; ++q) {
        EXPECT_EQ(data.curves[q].title, titles[q]);
        EXPECT_EQ(data.curves[q].unit, units[q]);
        EXPECT_EQ(data.curves[q].segments, (Segments{{At(kT0, q + 1.0)}})) << q;
    }
}

}  // namespace
}  // namespace ostrel::client
