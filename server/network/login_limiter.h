// LoginLimiter: makes guessing passwords over the network slow. It counts
// the failed credential checks of each peer address (all connections from
// one address together). After kFailuresToLock failures within
// kFailureWindow the address is locked: while the lock lasts its requests
// that carry credentials are refused without a check. The first lock lasts
// kFirstLock; every further failure during a lock's escalation (the lock
// itself and kFailureWindow after it ends) locks again for twice the last
// lock, at most kMaxLock. Once kFailureWindow has passed after a lock with
// no further failure, the address starts afresh. A successful check clears
// everything the address had. Requests refused during a lock are not
// checked and not counted.
//
// Memory: at most kMaxAddresses addresses are remembered; a new one beyond
// that pushes out the address whose last failure is the oldest. Nothing is
// kept across a restart.
//
// The clock is injectable so that tests need no sleeps. Not thread-safe
// (the server uses it on the UI thread only).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

namespace ostrel {

class LoginLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int kFailuresToLock = 5;
    static constexpr std::chrono::seconds kFailureWindow{10 * 60};
    static constexpr std::chrono::seconds kFirstLock{2};
    static constexpr std::chrono::seconds kMaxLock{5 * 60};
    static constexpr std::size_t kMaxAddresses = 4096;

    // Without a clock, std::chrono::steady_clock::now.
    explicit LoginLimiter(Clock clock = {});

    // True while the address is locked: its credentials are not to be checked.
    bool IsLocked(const std::string& address);
    // Notes a failed check. Returns the length of the lock that this failure
    // starts, or zero seconds when it starts none.
    std::chrono::seconds RecordFailure(const std::string& address);
    // Notes a successful check: the address is forgotten.
    void RecordSuccess(const std::string& address);

    std::size_t AddressCount() const { return m_addresses.size(); }

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Entry {
        std::deque<TimePoint> failures;  // the latest, at most kFailuresToLock
        TimePoint lockedUntil{};
        std::chrono::seconds lastLock{0};  // zero: no lock yet (or escalation over)
        TimePoint lastFailure{};
    };

    TimePoint Now() const;
    Entry& EntryFor(const std::string& address, TimePoint now);
    void Expire(Entry& entry, TimePoint now) const;

    Clock m_clock;
    std::unordered_map<std::string, Entry> m_addresses;
};

}  // namespace ostrel
