/*
 * Drives the detector with two variables as its clocks, moved by hand between checks, and compares
 * the lines it returns with expected texts. The first table checks once before moving the clocks;
 * the second moves them straight after construction, so it covers the readings taken by the
 * constructor. A last test uses the system clocks.
 */
#include "server/core/clock_jump_detector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_time_zone.h"

namespace ostrel {
namespace {

// How far each clock moved between two cycles, in seconds.
struct Step {
    std::int64_t wall;
    std::int64_t steady;
};

// steps holds one entry for each check after the first; empty lines means that no check may report
// a jump.
struct JumpCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;  // every line the checks gave, in order
};

TEST(ClockJumpDetectorTest, LogsAJumpOfMoreThanAnHourOnce) {
    // The expected texts are UTC times, while the detector formats local time, so the zone is
    // pinned.
    test::ScopedTimeZone utc("UTC");
    // In "back two hours" the second step moves the wall clock by 60 - 7200 = -7140 s, from
    // 12:01:00 to 10:02:00, while 60 s passed; 12:02:00 was expected, so the jump is -7200 s. A
    // jump of exactly 3600 s is not above the limit, while -3601 s is beyond it.
    const std::vector<JumpCase> cases = {
        {"first check", {}, {}},
        {"cycles a minute apart", {{60, 60}, {60, 60}, {60, 60}}, {}},
        {"back two hours",
         {{60, 60}, {60 - 7200, 60}, {60, 60}, {60, 60}},
         {"Systemzeit springt: 15.03.2026  12:02:00 → 15.03.2026  10:02:00"}},
        {"forward two hours",
         {{60, 60}, {60 + 7200, 60}, {60, 60}},
         {"Systemzeit springt: 15.03.2026  12:02:00 → 15.03.2026  14:02:00"}},
        {"forward 59 minutes", {{60 + 59 * 60, 60}, {60, 60}}, {}},
        {"back 59 minutes", {{60 - 59 * 60, 60}, {60, 60}}, {}},
        {"forward exactly an hour", {{60 + 3600, 60}}, {}},
        {"back an hour and a second",
         {{60 - 3601, 60}},
         {"Systemzeit springt: 15.03.2026  12:01:00 → 15.03.2026  11:00:59"}},
        {"a stall of three hours that the wall clock follows",
         {{60, 60}, {10800, 10800}, {60, 60}},
         {}},
        {"a stall of two days, the wall clock a second behind", {{172799, 172800}}, {}},
        {"forty minutes back at each of two cycles", {{60 - 2400, 60}, {60 - 2400, 60}}, {}},
        {"back, then forward again: a line for each",
         {{60, 60}, {60 - 86400 * 365, 60}, {60, 60}, {60 + 86400 * 365, 60}},
         {"Systemzeit springt: 15.03.2026  12:02:00 → 15.03.2025  12:02:00",
          "Systemzeit springt: 15.03.2025  12:04:00 → 15.03.2026  12:04:00"}},
    };
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t wall = 1773576000;  // 15.03.2026 12:00:00 UTC
        std::chrono::milliseconds steady{5000};
        // The lambdas capture by reference, so changing wall and steady below moves the detector's
        // clocks.
        CClockJumpDetector detector([&wall] { return wall; }, [&steady] { return steady; });
        std::vector<std::string> lines;
        EXPECT_EQ(detector.Check(), std::nullopt);
        for (const Step& step : c.steps) {
            wall += step.wall;
            steady += std::chrono::seconds(step.steady);
            if (const std::optional<std::string> line = detector.Check()) lines.push_back(*line);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// The usual boot: the hardware clock is wrong at start, and time sync sets
// it a few seconds later, before the first cycle.
TEST(ClockJumpDetectorTest, AClockSetBetweenTheStartAndTheFirstCycleIsAJump) {
    test::ScopedTimeZone utc("UTC");
    const struct {
        const char* name;
        Step step;  // from the start to the first cycle
        std::optional<std::string> line;
    } cases[] = {
        {"set back two hours",
         {60 - 7200, 60},
         "Systemzeit springt: 15.03.2026  12:01:00 → 15.03.2026  10:01:00"},
        {"set forward a year",
         {5 + 86400 * 365, 5},
         "Systemzeit springt: 15.03.2026  12:00:05 → 15.03.2027  12:00:05"},
        {"no change", {60, 60}, std::nullopt},
        {"forward 59 minutes", {60 + 59 * 60, 60}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t wall = 1773576000;  // 15.03.2026 12:00:00 UTC
        std::chrono::milliseconds steady{5000};
        CClockJumpDetector detector([&wall] { return wall; }, [&steady] { return steady; });
        // No Check comes before this move, so the comparison rests on the constructor's readings.
        wall += c.step.wall;
        steady += std::chrono::seconds(c.step.steady);
        EXPECT_EQ(detector.Check(), c.line);
        // The clocks stand still here; a second line would mean that the new readings were not
        // stored.
        EXPECT_EQ(detector.Check(), std::nullopt);
    }
}

// The real clocks advance almost equally between these calls, so only a wall clock set by more
// than an hour meanwhile could give a line.
TEST(ClockJumpDetectorTest, TheSystemClocksGiveNoJumpBetweenTwoChecks) {
    CClockJumpDetector detector;
    EXPECT_EQ(detector.Check(), std::nullopt);
    EXPECT_EQ(detector.Check(), std::nullopt);
}

}  // namespace
}  // namespace ostrel
