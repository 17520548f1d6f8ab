// CClockJumpDetector: notices that the wall clock jumped between two
// acquisition cycles (a PC that started at a wrong time and was corrected by
// time sync, or an administrator who set the clock). Each Check compares how
// far the wall clock moved since the previous Check with how far a clock
// that only runs forward moved: a difference of more than kJumpSeconds
// either way is a jump, and Check answers with its log line
// "Systemzeit springt: <from> → <to>", the two times in the log's time text
// form: from is what the wall clock would show without the jump (the
// previous reading plus the time that passed), to what it shows. The next
// Check measures from the new reading, so a jump gives one line. The first
// reading is taken when the detector is made (the program's start), so a
// clock corrected before the first cycle is a jump as well.
//
// The forward-only clock counts the time a suspended PC sleeps too
// (CLOCK_BOOTTIME), so that waking up is no jump. Both clocks can be
// replaced (tests). Owns nothing; one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// Time since boot, suspended time included (CLOCK_BOOTTIME): never goes
// back, and no setting of the wall clock moves it.
std::chrono::milliseconds BootClockNow();

class CClockJumpDetector {
public:
    // Seconds since 1970.
    using WallClock = std::function<std::int64_t()>;
    // Time since an arbitrary origin that never goes back.
    using SteadyClock = std::function<std::chrono::milliseconds()>;

    // A difference of more than an hour is a jump.
    static constexpr std::int64_t kJumpSeconds = 3600;

    // std::time and CLOCK_BOOTTIME. Both read the clocks once.
    CClockJumpDetector();
    CClockJumpDetector(WallClock wall, SteadyClock steady);

    // Reads both clocks; the log line when the wall clock jumped since the
    // previous reading.
    std::optional<std::string> Check();

private:
    WallClock m_wall;
    SteadyClock m_steady;
    std::int64_t m_lastWall;
    std::chrono::milliseconds m_lastSteady;
};

}  // namespace ostrel
