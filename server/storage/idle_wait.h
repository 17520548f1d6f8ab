// WaitAllIdle: waits until several managers' workers have nothing to do and
// what they handed back has run, within one timeout for all. The last one
// named should be the log manager: lines of the other workers reach its
// worker, so it goes last, and every round is run three times in case they
// handed it something meanwhile. UI thread (each WaitIdle pumps its
// answers); for tests, benchmarks and the program's orderly waits.
#pragma once

#include <chrono>

namespace ostrel {

// False when timeout passed first. Each manager has
// bool WaitIdle(std::chrono::milliseconds).
template <class... Managers>
bool WaitAllIdle(std::chrono::milliseconds timeout, Managers&... managers) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
    };
    for (int round = 0; round < 3; ++round) {
        if (!(managers.WaitIdle(left()) && ...)) return false;
    }
    return true;
}

}  // namespace ostrel
