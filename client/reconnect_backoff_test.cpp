/*
 * Checks exact wait sequences where the spread is zero or rounds down to zero, and bounds on
 * seeded sequences where it is not. Delays() advances the object it is given, so successive calls
 * continue one sequence until Reset() is called. Seeding makes the random cases repeatable from
 * run to run.
 */
#include "client/reconnect_backoff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ostrel::client {
namespace {

std::vector<int> Delays(ReconnectBackoff& backoff, int n) {
    std::vector<int> delays;
    for (int i = 0; i < n; ++i) delays.push_back(backoff.NextDelayMs());
    return delays;
}

// The step after 16000 goes straight to 30000, as 16000 is above half the cap; the repeats show
// that the base then stays there.
TEST(ReconnectBackoff, BaseWaitsDoubleFromTwoSecondsUpToThirtyAndStartAgainAfterReset) {
    ReconnectBackoff backoff(ReconnectBackoff::kFirstDelayMs, ReconnectBackoff::kMaxDelayMs, 0);
    EXPECT_EQ(Delays(backoff, 7), (std::vector<int>{2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    backoff.Reset();
    EXPECT_EQ(Delays(backoff, 2), (std::vector<int>{2000, 4000}));
}

// In the last row 1 << 30 is just above half the cap (1073741823), so the cap is taken and the
// doubling that would overflow is skipped.
TEST(ReconnectBackoff, OddBoundsStayInRange) {
    struct Case {
        int first, max, spread;
        std::vector<int> expected;
    } cases[] = {
        {30, 100, 0, {30, 60, 100, 100}},
        {50, 50, 0, {50, 50}},
        {0, 0, 0, {1, 1}},      // at least 1 ms
        {0, 0, 20, {1, 1}},     // no room for a spread below 5 ms
        {80, 20, 0, {80, 80}},  // a cap below the first wait is the first wait
        {1 << 30, 2147483647, 0, {1 << 30, 2147483647, 2147483647}},  // no overflow
    };
    for (auto& c : cases) {
        ReconnectBackoff backoff(c.first, c.max, c.spread);
        EXPECT_EQ(Delays(backoff, static_cast<int>(c.expected.size())), c.expected)
            << c.first << " " << c.max << " " << c.spread;
    }
}

TEST(ReconnectBackoff, EveryWaitIsItsBaseWithinTwentyPercentAndTheSpreadIsUsed) {
    struct Case {
        const char* name;
        int first, max;
        std::vector<int> bases;  // of the first waits after each Reset
    } cases[] = {
        {"the defaults",
         ReconnectBackoff::kFirstDelayMs,
         ReconnectBackoff::kMaxDelayMs,
         {2000, 4000, 8000, 16000, 30000, 30000}},
        {"short test waits", 20, 80, {20, 40, 80, 80}},
        {"large waits", 1 << 30, 1 << 30, {1 << 30, 1 << 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReconnectBackoff backoff(c.first, c.max);
        backoff.Seed(4711);
        // Per position of the sequence: the smallest and largest wait seen.
        std::vector<double> low(c.bases.size(), 2.0), high(c.bases.size(), 0.0);
        // Enough rounds to reach both ends of the spread: for a base of 20 the waits are 16 to 24,
        // and only 16 and 24 pass the strict limits of 0.85 and 1.15 below.
        for (int round = 0; round < 400; ++round) {
            backoff.Reset();
            for (std::size_t i = 0; i < c.bases.size(); ++i) {
                const double ratio = backoff.NextDelayMs() / static_cast<double>(c.bases[i]);
                // The tiny margin absorbs floating-point rounding when a wait lies exactly on the
                // edge, such as 1600 of 2000.
                ASSERT_GE(ratio, 0.8 - 1e-9) << i;
                ASSERT_LE(ratio, 1.2 + 1e-9) << i;
                low[i] = std::min(low[i], ratio);
                high[i] = std::max(high[i], ratio);
            }
        }
        for (std::size_t i = 0; i < c.bases.size(); ++i) {
            EXPECT_LT(low[i], 0.85) << i;
            EXPECT_GT(high[i], 1.15) << i;
        }
    }
}

TEST(ReconnectBackoff, ClientsThatLostTheServerTogetherDoNotRetryInLockstep) {
    std::vector<ReconnectBackoff> clients(8);
    // Different fixed seeds give each client its own repeatable sequence; equal seeds would
    // produce equal waits.
    for (unsigned i = 0; i < clients.size(); ++i) clients[i].Seed(100 + i);
    std::vector<int> firstWaits;
    for (auto& client : clients) firstWaits.push_back(client.NextDelayMs());
    // std::unique only detects equal neighbours, so the waits must be sorted first; it returns
    // end() when there were no duplicates. Sorting also puts the extremes at front() and back().
    std::sort(firstWaits.begin(), firstWaits.end());
    EXPECT_EQ(std::unique(firstWaits.begin(), firstWaits.end()), firstWaits.end());
    EXPECT_GE(firstWaits.back() - firstWaits.front(), 200);  // of the 800 ms they may span
}

}  // namespace
}  // namespace ostrel::client
