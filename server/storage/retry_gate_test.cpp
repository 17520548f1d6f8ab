/*
 * Checks the waits CRetryGate computes across failures, a success and a change of interval. It
 * runs on the real steady clock without sleeping, so the gate is expected to be either open at
 * once or closed for seconds or longer.
 */
#include "server/storage/retry_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace ostrel {
namespace {

using std::chrono::milliseconds;

TEST(RetryGateTest, EachFailureInARowDoublesTheWaitUpToAMinute) {
    CRetryGate gate(milliseconds(5000));
    EXPECT_TRUE(gate.Due());
    std::vector<milliseconds> waits;
    for (int i = 0; i < 6; ++i) {
        gate.Failed();
        waits.push_back(gate.Wait());
    }
    // The fifth failure would double 40000 to 80000, but the cap holds it at 60000.
    EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(5000), milliseconds(10000),
                                                milliseconds(20000), milliseconds(40000),
                                                milliseconds(60000), milliseconds(60000)}));
    EXPECT_FALSE(gate.Due());
    EXPECT_TRUE(gate.Failing());

    gate.Succeeded();
    EXPECT_TRUE(gate.Due());
    EXPECT_FALSE(gate.Failing());
    gate.Failed();
    EXPECT_EQ(gate.Wait(), milliseconds(5000));
}

TEST(RetryGateTest, AZeroIntervalRetriesAtOnceAndALongOneIsKept) {
    CRetryGate gate(milliseconds(0));
    gate.Failed();
    gate.Failed();
    EXPECT_TRUE(gate.Due());

    gate.SetInterval(std::chrono::hours(2));
    EXPECT_FALSE(gate.Due());
    gate.Failed();
    // Doubling gives four hours; the cap is the larger of one minute and the interval, so two
    // hours remain.
    EXPECT_EQ(gate.Wait(), std::chrono::hours(2));  // above the usual cap: as set
}

}  // namespace
}  // namespace ostrel
