// Test values for a cycle: all seven quantities from an upload, NaN for a
// missing one.
#pragma once

#include <cmath>
#include <cstddef>

#include "server/measurement/cycle_values.h"

namespace ostrel::test {

// Values for all seven quantities in the order of Quantity, each from an
// upload, or missing (source None) where it is NaN.
inline CycleValues Uploaded(double temperature, double airPressure, double humidity,
                            double precipitation, double windSpeed, double windDirection,
                            double windFluctuation) {
    CycleValues v;
    const double values[] = {temperature, airPressure,   humidity,       precipitation,
                             windSpeed,   windDirection, windFluctuation};
    for (const Quantity q : kAllQuantities) {
        const double value = values[static_cast<std::size_t>(q)];
        v.Set(q, value, std::isnan(value) ? ValueSource::None : ValueSource::Upload);
    }
    return v;
}

}  // namespace ostrel::test
