#include "server/web/web_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace ostrel {

std::string WebAddressGroup(const sockaddr* address, socklen_t length) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return text;
    }
    if (address->sa_family != AF_INET6 || length < sizeof(sockaddr_in6)) return {};
    in6_addr bytes = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
        in_addr v4{};
        std::memcpy(&v4, &bytes.s6_addr[12], sizeof v4);
        ::inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    std::memset(&bytes.s6_addr[8], 0, 8);  // the /64 it belongs to
    ::inet_ntop(AF_INET6, &bytes, text, sizeof text);
    return std::string(text) + "/64";
}

void CWebConnections::Add(Key key, int fd, std::string group, std::uint64_t pass,
                          Clock::time_point now) {
    Entry entry;
    entry.fd = fd;
    entry.group = std::move(group);
    entry.pass = pass;
    m_entries[key] = std::move(entry);
    RequestDone(key, now);
}

CWebConnections::Entry* CWebConnections::Find(Key key) {
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? nullptr : &found->second;
}

void CWebConnections::HeadersIn(Key key) {
    if (Entry* entry = Find(key)) entry->headersIn = true;
}

void CWebConnections::RequestDone(Key key, Clock::time_point now) {
    Entry* entry = Find(key);
    if (entry == nullptr) return;
    entry->headersIn = false;
    entry->uriBytes = 0;
    entry->waitingSince = now;
    entry->headerDeadline = now + m_headerTimeout;
    entry->requestDeadline = now + m_requestTimeout;
}

unsigned CWebConnections::Counted() const {
    unsigned count = 0;
    for (const auto& [key, entry] : m_entries) count += entry.cut ? 0 : 1;
    return count;
}

unsigned CWebConnections::CountedIn(const std::string& group) const {
    unsigned count = 0;
    for (const auto& [key, entry] : m_entries) count += !entry.cut && entry.group == group ? 1 : 0;
    return count;
}

std::optional<CWebConnections::Key> CWebConnections::Victim(std::uint64_t pass) const {
    std::optional<Key> victim;
    Clock::time_point since;
    for (const auto& [key, entry] : m_entries) {
        if (entry.cut || entry.headersIn || entry.pass >= pass) continue;
        if (!victim || entry.waitingSince < since) {
            victim = key;
            since = entry.waitingSince;
        }
    }
    return victim;
}

int CWebConnections::Cut(Key key) {
    Entry* entry = Find(key);
    if (entry == nullptr) return -1;
    entry->cut = true;
    return entry->fd;
}

std::optional<CWebConnections::Key> CWebConnections::Overdue(Clock::time_point now) const {
    for (const auto& [key, entry] : m_entries) {
        if (entry.cut) continue;
        if (entry.requestDeadline <= now || (!entry.headersIn && entry.headerDeadline <= now))
            return key;
    }
    return std::nullopt;
}

std::optional<CWebConnections::Clock::time_point> CWebConnections::NextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const auto& [key, entry] : m_entries) {
        if (entry.cut) continue;
        Clock::time_point deadline = entry.requestDeadline;
        if (!entry.headersIn) deadline = std::min(deadline, entry.headerDeadline);
        if (!next || deadline < *next) next = deadline;
    }
    return next;
}

}  // namespace ostrel
