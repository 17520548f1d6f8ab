// CRetryGate: spaces out the attempts to write to a database that has just
// failed. After a failure, attempts are due again only once the interval has
// passed, so a database that is away (a lost server, or a SQLite file that
// another program holds, where every attempt waits for the busy time-out)
// costs at most one short wait per interval instead of one per log line.
// Not thread-safe: UI thread only.
#pragma once

#include <chrono>

namespace ostrel {

class CRetryGate {
public:
    using Clock = std::chrono::steady_clock;

    explicit CRetryGate(std::chrono::milliseconds interval) : m_interval(interval) {}

    // True unless an attempt failed less than the interval ago.
    bool Due() const { return !m_failed || Clock::now() - m_failedAt >= m_interval; }
    // An attempt failed now: the next is due after the interval.
    void Failed() {
        m_failed = true;
        m_failedAt = Clock::now();
    }
    // An attempt succeeded: the next is due at once.
    void Succeeded() { m_failed = false; }
    // Whether the last attempt failed.
    bool Failing() const { return m_failed; }

    std::chrono::milliseconds Interval() const { return m_interval; }
    void SetInterval(std::chrono::milliseconds interval) { m_interval = interval; }

private:
    std::chrono::milliseconds m_interval;
    bool m_failed = false;
    Clock::time_point m_failedAt{};
};

}  // namespace ostrel
