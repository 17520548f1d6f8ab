/*
 * Compares the movement of two clocks between readings: the constructor takes the first pair, and
 * each Check predicts the wall time from the steady clock, reports a large deviation and stores
 * the new pair.
 */
#include "server/core/clock_jump_detector.h"

#include <time.h>

#include <ctime>
#include <utility>

#include "platform/time_text.h"

namespace ostrel {

std::chrono::milliseconds BootClockNow() {
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) {
        // steady_clock never runs backwards either, but on Linux it stands still during suspend.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    return std::chrono::seconds(ts.tv_sec) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::nanoseconds(ts.tv_nsec));
}

CClockJumpDetector::CClockJumpDetector()
    : CClockJumpDetector([] { return static_cast<std::int64_t>(std::time(nullptr)); },
                         BootClockNow) {}

// The first readings call the stored functions, so m_wall and m_steady must stay declared before
// m_lastWall and m_lastSteady.
CClockJumpDetector::CClockJumpDetector(WallClock wall, SteadyClock steady)
    : m_wall(std::move(wall)),
      m_steady(std::move(steady)),
      m_lastWall(m_wall()),
      m_lastSteady(m_steady()) {}

std::optional<std::string> CClockJumpDetector::Check() {
    const std::int64_t wall = m_wall();
    const std::chrono::milliseconds steady = m_steady();
    std::optional<std::string> line;
    const std::int64_t passed =
        std::chrono::duration_cast<std::chrono::seconds>(steady - m_lastSteady).count();
    const std::int64_t expected = m_lastWall + passed;
    const std::int64_t jump = wall - expected;
    if (jump > kJumpSeconds || jump < -kJumpSeconds) {
        line = "Systemzeit springt: " + FormatLocalTime(static_cast<std::time_t>(expected)) +
               " → " + FormatLocalTime(static_cast<std::time_t>(wall));
    }
    // Stored even without a jump, so small deviations do not add up across checks: 40 minutes back
    // twice gives no line.
    m_lastWall = wall;
    m_lastSteady = steady;
    return line;
}

}  // namespace ostrel
