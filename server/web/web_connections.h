// The web server's connections as it counts them, to share its places
// fairly among the hosts that reach it.
//
// A connection counts in its peer's address group: an IPv4 address (also
// when it reaches an IPv6 socket as ::ffff:a.b.c.d), or an IPv6 /64, since
// one IPv6 host may use any number of addresses inside its /64. A connection
// waits for its request headers from its start, and again from the end of
// each request until the next one's headers are in; while it waits it can be
// given up for a newcomer (the one that has waited longest goes first),
// except in the pass in which it was taken, before the daemon has read what
// it sent. A connection that was cut (shut down, its end not yet seen by the
// daemon) no longer counts.
//
// Plain data, no sockets; one thread (the web server's) uses it.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ostrel {

// The group of a peer address as text ("192.0.2.7", "2001:db8:1:2::/64");
// empty for an address that is neither IPv4 nor IPv6.
std::string WebAddressGroup(const sockaddr* address, socklen_t length);

class CWebConnections {
public:
    using Clock = std::chrono::steady_clock;
    using Key = const void*;  // the daemon's connection

    struct Entry {
        int fd = -1;
        std::string group;
        std::uint64_t pass = 0;  // the pass in which it was taken
        bool headersIn = false;
        bool cut = false;
        Clock::time_point waitingSince;  // for its request headers
        Clock::time_point headerDeadline;
        Clock::time_point requestDeadline;
        std::size_t uriBytes = 0;  // of the request being read
    };

    CWebConnections(std::chrono::milliseconds headerTimeout,
                    std::chrono::milliseconds requestTimeout)
        : m_headerTimeout(headerTimeout), m_requestTimeout(requestTimeout) {}

    void Add(Key key, int fd, std::string group, std::uint64_t pass, Clock::time_point now);
    void Remove(Key key) { m_entries.erase(key); }
    Entry* Find(Key key);
    // The request's headers are in.
    void HeadersIn(Key key);
    // The request was answered: the next one waits for its headers anew.
    void RequestDone(Key key, Clock::time_point now);

    // Every connection, cut or not.
    std::size_t Size() const { return m_entries.size(); }
    // Connections not cut, in all and in one group.
    unsigned Counted() const;
    unsigned CountedIn(const std::string& group) const;
    // The connection to give up for a newcomer in this pass: the one that
    // has waited longest for its headers; nothing when none may go.
    std::optional<Key> Victim(std::uint64_t pass) const;
    // Marks a connection cut; its descriptor, to be shut down.
    int Cut(Key key);
    // The connections past a deadline, not cut yet.
    std::optional<Key> Overdue(Clock::time_point now) const;
    // The nearest deadline of a connection not cut.
    std::optional<Clock::time_point> NextDeadline() const;

private:
    const std::chrono::milliseconds m_headerTimeout;
    const std::chrono::milliseconds m_requestTimeout;
    std::map<Key, Entry> m_entries;
};

}  // namespace ostrel
