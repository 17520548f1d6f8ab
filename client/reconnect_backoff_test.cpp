#include "client/reconnect_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel::client {
namespace {

std::vector<int> Delays(ReconnectBackoff& backoff, int n) {
    std::vector<int> delays;
    for (int i = 0; i < n; ++i) delays.push_back(backoff.NextDelayMs());
    return delays;
}

TEST(ReconnectBackoff, DoublesFromTwoSecondsUpToThirtyAndStartsAgainAfterReset) {
    ReconnectBackoff backoff;
    EXPECT_EQ(Delays(backoff, 7), (std::vector<int>{2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    backoff.Reset();
    EXPECT_EQ(Delays(backoff, 2), (std::vector<int>{2000, 4000}));
}

TEST(ReconnectBackoff, OddBoundsStayInRange) {
    struct Case {
        int first, max;
        std::vector<int> expected;
    } cases[] = {
        {30, 100, {30, 60, 100, 100}},
        {50, 50, {50, 50}},
        {0, 0, {1, 1}},      // at least 1 ms
        {80, 20, {80, 80}},  // a cap below the first wait is the first wait
        {1 << 30, 2147483647, {1 << 30, 2147483647, 2147483647}},  // no overflow
    };
    for (auto& c : cases) {
        ReconnectBackoff backoff(c.first, c.max);
        EXPECT_EQ(Delays(backoff, static_cast<int>(c.expected.size())), c.expected)
            << c.first << " " << c.max;
    }
}

}  // namespace
}  // namespace ostrel::client
