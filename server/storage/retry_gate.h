// CRetryGate: spaces out the attempts to write to a database that has just
// failed. After a failure, the next attempt is due once the interval has
// passed; each further failure in a row doubles the wait, up to kMaxWait, and
// a success makes attempts due at once again. A database that is away (a lost
// server, or a SQLite file that another program holds, where every attempt
// waits for the busy time-out) so costs at most one short wait per interval
// instead of one per log line, and fewer the longer it stays away. Reads go
// through it as writes do.
// Not thread-safe: used by the database's worker thread only.
#pragma once

#include <algorithm>
#include <chrono>

namespace ostrel {

class CRetryGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kMaxWait{60000};

    explicit CRetryGate(std::chrono::milliseconds interval) : m_interval(interval) {}

    // True unless the last attempt failed less than the current wait ago.
    bool Due() const { return !m_failed || Clock::now() - m_failedAt >= m_wait; }
    // An attempt failed now.
    void Failed() {
        m_wait = m_failed ? std::min(m_wait * 2, std::max(kMaxWait, m_interval)) : m_interval;
        m_failed = true;
        m_failedAt = Clock::now();
    }
    // An attempt succeeded: the next is due at once.
    void Succeeded() { m_failed = false; }
    // Whether the last attempt failed.
    bool Failing() const { return m_failed; }
    // When the next attempt is due (now, unless failing).
    Clock::time_point NextAttempt() const { return m_failed ? m_failedAt + m_wait : Clock::now(); }
    // How long after the last failure the next attempt is due.
    std::chrono::milliseconds Wait() const { return m_wait; }

    // The wait after a first failure (tests shorten or lengthen it; it
    // applies from the next failure on).
    void SetInterval(std::chrono::milliseconds interval) {
        m_interval = interval;
        m_wait = interval;
    }

private:
    std::chrono::milliseconds m_interval;
    std::chrono::milliseconds m_wait{0};
    bool m_failed = false;
    Clock::time_point m_failedAt{};
};

}  // namespace ostrel
