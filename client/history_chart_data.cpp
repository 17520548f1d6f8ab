/*
 * Turns rows of weather history into curves, axes and ticks ready to draw. BuildHistoryChart
 * drives it: it first settles the gap at which a line breaks, then walks the rows once per
 * quantity, cutting them into segments and collecting the finite values, from which QuantityAxis
 * makes a value axis by way of RoundValueAxis. The time range comes last, since its length sets
 * the hour step, and its ends and the step together set the ticks. No state is kept between calls.
 */
#include "client/history_chart_data.h"

#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <optional>

#include "common/measured_quantity.h"

namespace ostrel::client {
namespace {

constexpr double kHourMs = 3600.0 * 1000.0;
constexpr double kDayMs = 24 * kHourMs;
// Every zone's offset is a multiple of 15 minutes, so every whole local
// hour falls on one of these instants.
constexpr double kQuarterHourMs = 15 * 60 * 1000.0;
constexpr int kMaxValueIntervals = 6;
constexpr int kMaxTimeIntervals = 8;
// Ascending, because TimeStepHours returns the first step that fits. Each divides 24, so the steps
// counted from midnight end evenly at the next one.
constexpr int kTimeSteps[] = {1, 2, 3, 4, 6, 12, 24};
constexpr double kBreakFactor = 3.0;
// Below this many rows the usual spacing is the request interval.
constexpr std::size_t kRowsForSpacing = 4;
constexpr double kWholeTolerance = 1e-9;
// Indexed by Quantity, like kUnits, so the order must match the enum.
constexpr const char* kTitles[HistoryChartData::kQuantities] = {
    "Temperatur", "Luftdruck", "Luftfeuchtigkeit", "Windstärke", "Niederschlag"};
constexpr const char* kUnits[HistoryChartData::kQuantities] = {"°C", "hPa", "%", "km/h", "mm"};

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
            // The missing marker is no amount: NaN, left out like a missing float.
            return IsMissing(entry.m_Precipitation) ? std::nan("") : entry.m_Precipitation;
    }
}

// floor and ceil that take a quotient within the tolerance of a whole
// number as that number, so that 21.3 / 0.1 = 212.99999999999997 is 213.
double FloorWhole(double x) {
    const double whole = std::round(x);
    return std::abs(x - whole) <= kWholeTolerance ? whole : std::floor(x);
}

double CeilWhole(double x) {
    const double whole = std::round(x);
    return std::abs(x - whole) <= kWholeTolerance ? whole : std::ceil(x);
}

// The axis for the step m × 10^k when it has at most six intervals. The
// arithmetic stays in decimal terms: for k < 0 a bound is index × m / 10^-k,
// as near to its decimal as a double gets.
std::optional<ValueAxisRange> AxisForStep(double low, double high, int m, int k) {
    // For the step 0.2, m is 2, k is -1 and scale is 10: 0.7 has the quotient 0.7 × 10 / 2 = 3.5,
    // and index 4 stands for 4 × 2 / 10 = 0.8.
    const double scale = std::pow(10.0, std::abs(k));
    const auto quotient = [&](double v) { return k >= 0 ? v / (m * scale) : v * scale / m; };
    const auto value = [&](double index) { return k >= 0 ? index * m * scale : index * m / scale; };
    const double first = FloorWhole(quotient(low));
    const double last = CeilWhole(quotient(high));
    if (last - first > kMaxValueIntervals) return std::nullopt;
    return ValueAxisRange{value(first), value(last), k >= 0 ? m * scale : m / scale,
                          k >= 0 ? 0 : -k};
}

}  // namespace

double UsualSpacing(const std::vector<double>& instants) {
    if (instants.size() < 2) return 0;
    std::vector<double> differences;
    differences.reserve(instants.size() - 1);
    for (std::size_t i = 1; i < instants.size(); ++i) {
        differences.push_back(instants[i] - instants[i - 1]);
    }
    // Differences of 60, 60, 120 and 120 give (60 + 120) / 2 = 90. Being a median, the result is
    // not stretched by one long gap, which could otherwise hide itself.
    std::sort(differences.begin(), differences.end());
    const std::size_t n = differences.size();
    return n % 2 == 1 ? differences[n / 2] : (differences[n / 2 - 1] + differences[n / 2]) / 2;
}

ValueAxisRange RoundValueAxis(double low, double high) {
    // The logarithm below needs a positive span, so equal ends leave here: 5.5 and 5.5 give 4..7.
    if (!(low < high)) return {std::floor(low) - 1, std::ceil(high) + 1, 1, 0};
    // Start a little below the step that six intervals need at least.
    int k = static_cast<int>(std::floor(std::log10((high - low) / kMaxValueIntervals))) - 1;
    // Steps grow through 1, 2, 5 and then the next power of ten, so the first that fits is the
    // smallest. For -4.6..8.6 k starts at -1; steps 1 and 2 need 14 and 8 intervals, 5 needs only
    // 3 and gives -5..10.
    for (;; ++k) {
        for (int m : {1, 2, 5}) {
            if (auto axis = AxisForStep(low, high, m, k)) return *axis;
        }
    }
}

ValueAxisRange QuantityAxis(HistoryChartData::Quantity quantity,
                            const std::vector<double>& values) {
    double low = 0;
    double high = 1;
    if (!values.empty()) {
        const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
        low = *lowest;
        high = *highest;
    }
    const bool fromZero =
        quantity == HistoryChartData::WindSpeed || quantity == HistoryChartData::Precipitation;
    // Zero must join the range before the rounding, which picks the step from the whole span.
    if (fromZero) {
        low = std::min(low, 0.0);
        high = std::max(high, 0.0);
    }
    ValueAxisRange axis = RoundValueAxis(low, high);
    // The cut matters for equal ends: rain of 0 throughout rounds to -1..1 and becomes 0..1.
    if ((fromZero || quantity == HistoryChartData::Humidity) && low >= 0) {
        axis.min = std::max(axis.min, 0.0);
    }
    // Steady humidity of 99.5 rounds to 98..101 and is cut to 98..100.
    if (quantity == HistoryChartData::Humidity && high <= 100) {
        axis.max = std::min(axis.max, 100.0);
    }
    return axis;
}

int TimeStepHours(double minMs, double maxMs) {
    for (int hours : kTimeSteps) {
        // A span of 24.5 hours exceeds 8 × 3, so it gets step 4. One over 192 hours fits none and
        // falls through to 24, with more than eight intervals.
        if (maxMs - minMs <= kMaxTimeIntervals * hours * kHourMs) return hours;
    }
    return kTimeSteps[std::size(kTimeSteps) - 1];
}

std::vector<TimeTick> TimeTicks(double minMs, double maxMs, int stepHours) {
    std::vector<TimeTick> ticks;
    // Walks in real time and asks the local clock at each instant instead of adding stepHours,
    // because a clock change makes a local step longer or shorter. stepHours is a divisor below
    // and must not be 0.
    for (double ms = std::ceil(minMs / kQuarterHourMs) * kQuarterHourMs; ms <= maxMs;
         ms += kQuarterHourMs) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms));
        const QTime time = local.time();
        if (time.minute() != 0 || time.second() != 0 || time.hour() % stepHours != 0) continue;
        ticks.push_back({ms, local.toString(QStringLiteral("HH:mm"))});
    }
    return ticks;
}

HistoryChartData BuildHistoryChart(const std::vector<CHistoryEntry>& entries, std::int64_t nowSecs,
                                   std::int64_t requestIntervalSecs) {
    std::vector<double> instants;
    instants.reserve(entries.size());
    for (const CHistoryEntry& entry : entries) instants.push_back(entry.m_Time * 1000.0);
    const double spacing = entries.size() < kRowsForSpacing
                               ? static_cast<double>(requestIntervalSecs) * 1000.0
                               : UsualSpacing(instants);
    const double breakAfter = kBreakFactor * spacing;

    HistoryChartData data;
    for (int q = 0; q < HistoryChartData::kQuantities; ++q) {
        HistoryCurve& curve = data.curves[q];
        curve.title = kTitles[q];
        curve.unit = kUnits[q];
        std::vector<double> values;
        values.reserve(entries.size());
        QList<QPointF> segment;
        // An empty segment is not stored, so several breaks in a row leave no trace. The reset
        // gives the next points a list known to be empty after the move.
        const auto close = [&] {
            if (!segment.isEmpty()) curve.segments.push_back(std::move(segment));
            segment = QList<QPointF>();
        };
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const double y = Value(entries[i], q);
            // The gap is taken from the previous row even if that row's value was left out.
            // Closing before the append makes this row's point open the new segment.
            if (i > 0 && instants[i] - instants[i - 1] > breakAfter) close();
            if (!std::isfinite(y)) {
                close();
                continue;
            }
            segment.append(QPointF(instants[i], y));
            values.push_back(y);
        }
        close();
        curve.axis = QuantityAxis(static_cast<HistoryChartData::Quantity>(q), values);
    }

    data.maxX = static_cast<double>(nowSecs) * 1000.0;
    data.minX = data.maxX - kDayMs;
    // With no rows minmax_element returns end iterators, which must not be dereferenced.
    if (!entries.empty()) {
        const auto [oldest, newest] = std::minmax_element(instants.begin(), instants.end());
        data.maxX = std::max(data.maxX, *newest);
        data.minX = std::min(data.minX, *oldest);
    }
    data.timeStepHours = TimeStepHours(data.minX, data.maxX);
    data.timeTicks = TimeTicks(data.minX, data.maxX, data.timeStepHours);
    return data;
}

}  // namespace ostrel::client
