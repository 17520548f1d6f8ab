// CycleValues: the values one acquisition cycle takes, each quantity with
// the source it came from; ICycleValueSource: what hands them to the
// measured-data manager. Values are in the units of common/measured_quantity.h
// (precipitation in whole millimetres), NaN when the quantity is missing
// (its source then None). Value types; a source is used on the UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "common/measured_quantity.h"

namespace ostrel {

struct CycleValues {
    std::array<double, kQuantityCount> values;
    QuantitySources sources{};

    CycleValues() { values.fill(std::numeric_limits<double>::quiet_NaN()); }
    double Value(Quantity q) const { return values[static_cast<std::size_t>(q)]; }
    ValueSource Source(Quantity q) const { return sources[static_cast<std::size_t>(q)]; }
    void Set(Quantity q, double value, ValueSource source) {
        values[static_cast<std::size_t>(q)] = value;
        sources[static_cast<std::size_t>(q)] = source;
    }
};

class ICycleValueSource {
public:
    virtual ~ICycleValueSource() = default;
    // The values of the cycle stamped now (seconds since 1970-01-01 UTC).
    virtual CycleValues Take(std::int64_t now) = 0;
    // Whether values come from elsewhere than the serial reader (an upload
    // or a radio sensor): the current values are then those of the last
    // cycle; otherwise they are the reader's values at the moment asked, as
    // without a source.
    virtual bool ReplacesReader() const { return true; }
};

}  // namespace ostrel
