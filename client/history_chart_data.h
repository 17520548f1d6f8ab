// HistoryChartData: what the chart window draws from a history reply, worked
// out without a window. Five curves against time, in the order the window
// stacks them (temperature, air pressure, humidity, wind speed,
// precipitation); x is milliseconds since 1970-01-01 UTC, y the value as the
// station sent it. Pure; thread-safe (local time is read through QDateTime).
//
// The chart rules (the web page draws by the same rules):
//
// Rows are drawn in the order they come; the server sends instants that
// increase strictly (on the night the clocks go back, the second pass of
// the repeated hour carries the later instants).
//
// Lines show only what was measured:
//  - The usual spacing is the median of the differences between the
//    instants of consecutive rows (for an even number of differences the
//    mean of the two middle ones). Two or three rows say too little about
//    it: with fewer than four rows it is the client's request interval.
//  - A line breaks between two consecutive rows whose instants lie more than
//    3 × the usual spacing apart.
//  - A value that is not finite (NaN, infinity) or missing (a missing value
//    arrives as NaN, a missing precipitation as kMissingPrecipitation) is
//    left out, of the line and of the axis range, and breaks the line there.
//  - What remains of a curve is a list of segments, each drawn as one line;
//    a segment of a single point (no neighbour) is drawn as a marker.
//
// Value axes (RoundValueAxis, QuantityAxis), over the finite values of the
// curve, low..high (no value: low 0, high 1):
//  - Wind speed and precipitation: low = min(low, 0), high = max(high, 0).
//  - low < high: the step is the smallest m × 10^k (m in 1, 2, 5; k any
//    integer) for which the axis from floor(low/step)·step to
//    ceil(high/step)·step has at most 6 intervals; the axis is exactly that.
//    floor and ceil allow for rounding: a quotient within 1e-9 of a whole
//    number counts as that number.
//  - low == high: the step is 1 and the axis runs from floor(low) − 1 to
//    ceil(high) + 1.
//  - Then wind speed and precipitation with no value below 0 start at 0,
//    and humidity starts at 0 when no value is below 0 and ends at 100 when
//    none is above 100 (both are multiples of every step that can occur).
//  - Ticks at every multiple of the step from the axis' low end; labels
//    with as many decimals as the step has (0 for steps of 1 and more).
//
// Time axis: the 24 hours up to now, so that old rows never look current;
// further back when the oldest row is older, and on to the newest row when
// that lies after now (a server clock ahead of ours). The step is
// the smallest of 1, 2, 3, 4, 6, 12 and 24 hours for which the axis' span
// is at most 8 steps; ticks sit at every instant in the axis whose local
// time is a whole hour (minute and second 0) whose hour of the day is a
// multiple of the step, labelled "HH:mm" in local time. On the autumn night
// a repeated whole hour gives two ticks of the same label; on the spring
// night the skipped hour gives none.
#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"

namespace ostrel::client {

struct ValueAxisRange {
    double min = 0;
    double max = 1;
    double step = 1;   // between ticks, which start at min
    int decimals = 0;  // of the tick labels
    bool operator==(const ValueAxisRange&) const = default;
};

struct TimeTick {
    double ms = 0;  // since 1970-01-01 UTC
    QString label;  // local "HH:mm"
    bool operator==(const TimeTick&) const = default;
};

struct HistoryCurve {
    std::string title;
    std::string unit;  // of the values, the value axis' title: "°C", "hPa", "%", "km/h", "mm"
    std::vector<QList<QPointF>> segments;  // each drawn alone; one point: a marker
    ValueAxisRange axis;
};

struct HistoryChartData {
    enum Quantity { Temperature, AirPressure, Humidity, WindSpeed, Precipitation, kQuantities };

    double minX = 0;  // ms since 1970-01-01 UTC
    double maxX = 0;
    int timeStepHours = 1;
    std::vector<TimeTick> timeTicks;
    std::array<HistoryCurve, kQuantities> curves;
};

// nowSecs (seconds since 1970-01-01 UTC) ends the time range;
// requestIntervalSecs is the usual spacing of fewer than four rows.
HistoryChartData BuildHistoryChart(const std::vector<CHistoryEntry>& entries, std::int64_t nowSecs,
                                   std::int64_t requestIntervalSecs);

// The median of the differences between consecutive instants; 0 with fewer
// than two.
double UsualSpacing(const std::vector<double>& instants);

// The round axis for values from low to high (low <= high), no bounds of a quantity.
ValueAxisRange RoundValueAxis(double low, double high);
// The axis of a quantity's finite values (none: values is empty).
ValueAxisRange QuantityAxis(HistoryChartData::Quantity quantity, const std::vector<double>& values);

// The time step in hours for an axis from minMs to maxMs, and its ticks.
int TimeStepHours(double minMs, double maxMs);
std::vector<TimeTick> TimeTicks(double minMs, double maxMs, int stepHours);

}  // namespace ostrel::client
