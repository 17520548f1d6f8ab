#include "server/network/login_limiter.h"

#include <algorithm>
#include <utility>

namespace ostrel {

LoginLimiter::LoginLimiter(Clock clock) : m_clock(std::move(clock)) {}

LoginLimiter::TimePoint LoginLimiter::Now() const {
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

void LoginLimiter::Expire(Entry& entry, TimePoint now) const {
    while (!entry.failures.empty() && now - entry.failures.front() >= kFailureWindow) {
        entry.failures.pop_front();
    }
    if (entry.lastLock.count() > 0 && now >= entry.lockedUntil + kFailureWindow) {
        entry.lastLock = std::chrono::seconds{0};
    }
}

LoginLimiter::Entry& LoginLimiter::EntryFor(const std::string& address, TimePoint now) {
    auto found = m_addresses.find(address);
    if (found != m_addresses.end()) return found->second;
    if (m_addresses.size() >= kMaxAddresses) {
        const auto oldest = std::min_element(m_addresses.begin(), m_addresses.end(),
                                             [](const auto& a, const auto& b) {
                                                 return a.second.lastFailure < b.second.lastFailure;
                                             });
        m_addresses.erase(oldest);
    }
    Entry& entry = m_addresses[address];
    entry.lastFailure = now;
    return entry;
}

bool LoginLimiter::IsLocked(const std::string& address) {
    const auto found = m_addresses.find(address);
    return found != m_addresses.end() && Now() < found->second.lockedUntil;
}

std::chrono::seconds LoginLimiter::RecordFailure(const std::string& address) {
    const TimePoint now = Now();
    Entry& entry = EntryFor(address, now);
    Expire(entry, now);
    entry.lastFailure = now;
    if (entry.lastLock.count() > 0) {
        // Still escalating from the last lock: lock again, twice as long.
        entry.lastLock = std::min(entry.lastLock * 2, kMaxLock);
    } else {
        entry.failures.push_back(now);
        if (entry.failures.size() < static_cast<std::size_t>(kFailuresToLock)) {
            return std::chrono::seconds{0};
        }
        entry.lastLock = kFirstLock;
    }
    entry.failures.clear();
    entry.lockedUntil = now + entry.lastLock;
    return entry.lastLock;
}

void LoginLimiter::RecordSuccess(const std::string& address) {
    m_addresses.erase(address);
}

}  // namespace ostrel
