/*
 * Keeps one Entry of failures and lock state per peer address and decides from it how long the
 * address stays locked. No timer runs: RecordFailure and RecordSuccess first let Expire drop what
 * the clock has outdated. When a lock starts, the names behind it move from failures to lockNames,
 * and RecordSuccess takes them out again. A caller asks IsLocked before checking credentials and
 * reports the result afterwards.
 */
#include "server/network/login_limiter.h"

#include <algorithm>
#include <utility>

namespace ostrel {
namespace {

// Names kept per escalation before a success can no longer end it.
constexpr std::size_t kMaxLockNames = 2 * LoginLimiter::kFailuresToLock;

// Names whose hashes collide count as the same name.
std::size_t NameHash(const std::string& userName) {
    return std::hash<std::string>{}(userName);
}

}  // namespace

LoginLimiter::LoginLimiter(Clock clock) : m_clock(std::move(clock)) {}

LoginLimiter::TimePoint LoginLimiter::Now() const {
    // An empty std::function would throw when called, hence the test.
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

void LoginLimiter::Expire(Entry& entry, TimePoint now) const {
    // Failures are stored in order of time, so the first recent one ends the loop. One exactly 600
    // s old is dropped.
    while (!entry.failures.empty() && now - entry.failures.front().when >= kFailureWindow) {
        entry.failures.pop_front();
    }
    // A 2 s lock set at 0 s ends its escalation at 602 s.
    if (entry.lastLock.count() > 0 && now >= entry.lockedUntil + kFailureWindow) {
        entry.lastLock = std::chrono::seconds{0};
        entry.lockNames.clear();
        entry.manyLockNames = false;
    }
}

// Also expires the entry, so the scan in EntryFor frees outdated addresses as it goes.
bool LoginLimiter::HasFailures(Entry& entry, TimePoint now) const {
    Expire(entry, now);
    return !entry.failures.empty() || entry.lastLock.count() > 0 || now < entry.lockedUntil;
}

void LoginLimiter::AddLockName(Entry& entry, std::size_t name) {
    // Looked up before the size is tested, so a known name does not set manyLockNames when the
    // list is full.
    if (std::find(entry.lockNames.begin(), entry.lockNames.end(), name) != entry.lockNames.end()) {
        return;
    }
    if (entry.lockNames.size() >= kMaxLockNames) {
        entry.manyLockNames = true;
        return;
    }
    entry.lockNames.push_back(name);
}

LoginLimiter::Entry* LoginLimiter::Find(const std::string& address) {
    const auto found = m_addresses.find(address);
    if (found != m_addresses.end()) return &found->second;
    return m_addresses.size() >= kMaxAddresses ? &m_overflow : nullptr;
}

LoginLimiter::Entry& LoginLimiter::EntryFor(const std::string& address, TimePoint now) {
    const auto found = m_addresses.find(address);
    if (found != m_addresses.end()) return found->second;
    if (m_addresses.size() >= kMaxAddresses) {
        // The address without failures seen longest ago makes room.
        auto oldest = m_addresses.end();
        for (auto it = m_addresses.begin(); it != m_addresses.end(); ++it) {
            if (HasFailures(it->second, now)) continue;
            if (oldest == m_addresses.end() || it->second.lastSeen < oldest->second.lastSeen) {
                oldest = it;
            }
        }
        if (oldest == m_addresses.end()) return m_overflow;
        m_addresses.erase(oldest);
    }
    Entry& entry = m_addresses[address];
    entry.lastSeen = now;
    return entry;
}

bool LoginLimiter::IsLocked(const std::string& address) {
    const Entry* entry = Find(address);
    // Looking up creates no entry, and at lockedUntil itself the address is open again.
    return entry != nullptr && Now() < entry->lockedUntil;
}

std::chrono::seconds LoginLimiter::RecordFailure(const std::string& address,
                                                 const std::string& userName) {
    const TimePoint now = Now();
    const std::size_t name = NameHash(userName);
    Entry& entry = EntryFor(address, now);
    Expire(entry, now);
    entry.lastSeen = now;
    if (entry.lastLock.count() > 0) {
        // Still escalating from the last lock: lock again, twice as long.
        entry.lastLock = std::min(entry.lastLock * 2, kMaxLock);
        AddLockName(entry, name);
    } else {
        entry.failures.push_back({now, name});
        if (entry.failures.size() < static_cast<std::size_t>(kFailuresToLock)) {
            return std::chrono::seconds{0};
        }
        entry.lastLock = kFirstLock;
        for (const Failure& failure : entry.failures) AddLockName(entry, failure.name);
    }
    // These failures now count through lastLock and lockNames.
    entry.failures.clear();
    entry.lockedUntil = now + entry.lastLock;
    return entry.lastLock;
}

void LoginLimiter::RecordSuccess(const std::string& address, const std::string& userName) {
    Entry* entry = Find(address);
    if (entry == nullptr) return;
    const TimePoint now = Now();
    const std::size_t name = NameHash(userName);
    Expire(*entry, now);
    entry->lastSeen = now;
    std::erase_if(entry->failures, [name](const Failure& f) { return f.name == name; });
    std::erase(entry->lockNames, name);
    // Ends the escalation only; lockedUntil stays, so a running lock is not shortened.
    if (entry->lastLock.count() > 0 && entry->lockNames.empty() && !entry->manyLockNames) {
        entry->lastLock = std::chrono::seconds{0};  // only the owner had mistyped
    }
    // Comes last because erasing invalidates entry. The shared entry is not in the table.
    if (entry != &m_overflow && !HasFailures(*entry, now)) m_addresses.erase(address);
}

}  // namespace ostrel
