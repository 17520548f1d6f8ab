// LoginLimiter: makes guessing passwords over the network slow. It counts
// the failed credential checks of each peer address (all connections from
// one address together), with the user name each one tried. After
// kFailuresToLock failures within kFailureWindow the address is locked:
// while the lock lasts its requests that carry credentials are refused
// without a check. The first lock lasts kFirstLock; every further failure
// during a lock's escalation (the lock itself and kFailureWindow after it
// ends) locks again for twice the last lock, at most kMaxLock. Once
// kFailureWindow has passed after a lock with no further failure, the
// address starts afresh. Requests refused during a lock are not checked and
// not counted.
//
// A successful check clears only the failures of the name that succeeded:
// holding one account does not buy guesses at another. A lock's escalation
// ends with a success only when every failure that led to it was the
// succeeding name's (the owner who mistyped).
//
// Memory: at most kMaxAddresses addresses are remembered, and names only as
// hashes. A new address in a full table pushes out the address without
// failures (none in the window, no lock, no escalation) that was seen
// longest ago; a locked or recently failing address is never pushed out.
// When every remembered address is such, the addresses beyond the table
// share one further entry (they count, and are locked, together). Nothing
// is kept across a restart.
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
#include <vector>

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
    // Notes a failed check of userName. Returns the length of the lock that
    // this failure starts, or zero seconds when it starts none.
    std::chrono::seconds RecordFailure(const std::string& address, const std::string& userName);
    // Notes a successful check of userName: that name's failures are forgotten.
    void RecordSuccess(const std::string& address, const std::string& userName);

    // Addresses remembered in the table (not counting the shared entry).
    std::size_t AddressCount() const { return m_addresses.size(); }

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Failure {
        TimePoint when;
        std::size_t name;  // hash of the user name
    };
    struct Entry {
        std::deque<Failure> failures;  // the latest, at most kFailuresToLock
        TimePoint lockedUntil{};
        std::chrono::seconds lastLock{0};    // zero: no lock yet (or escalation over)
        std::vector<std::size_t> lockNames;  // names whose failures led to the escalation
        bool manyLockNames = false;          // more than the vector keeps
        TimePoint lastSeen{};
    };

    TimePoint Now() const;
    // The entry of address (new if need be); the shared entry when the
    // table is full of addresses that must be kept.
    Entry& EntryFor(const std::string& address, TimePoint now);
    // The entry that holds address now, or null.
    Entry* Find(const std::string& address);
    void Expire(Entry& entry, TimePoint now) const;
    bool HasFailures(Entry& entry, TimePoint now) const;
    static void AddLockName(Entry& entry, std::size_t name);

    Clock m_clock;
    std::unordered_map<std::string, Entry> m_addresses;
    Entry m_overflow;  // the addresses beyond a full table
};

}  // namespace ostrel
