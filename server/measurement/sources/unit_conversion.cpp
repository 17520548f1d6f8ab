#include "server/measurement/sources/unit_conversion.h"

#include <cmath>
#include <limits>

namespace ostrel {

std::int32_t WholeMillimetres(double mm) {
    if (!(mm > 0)) return 0;
    // More rain than an int holds is no reading; it stays at the bound.
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    if (mm >= kMax) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::floor(mm + 0.5));
}

}  // namespace ostrel
