/*
 * Finds a port by letting the kernel choose one: ProbePort binds a socket to port 0, reads the
 * number back and closes the socket. FreePort repeats this until the number is new to this
 * process, remembering its results in a static set. Nothing keeps the port reserved after the
 * return, so the caller should bind it soon.
 */
#include "tests/support/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace ostrel::test {
namespace {

// A port the kernel offers on the wildcard address (IPv6 with IPv4 mapped,
// or IPv4 alone on a host without IPv6); 0 when it offers none.
std::uint16_t ProbePort() {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    if (fd >= 0) {
        // Set explicitly because the system default may be IPv6 only, and the bind would then not
        // check the IPv4 side.
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin6_port);
    } else if (errno == EAFNOSUPPORT) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

}  // namespace

std::uint16_t FreePort() {
    static std::mutex mutex;
    static std::set<std::uint16_t> handedOut;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint16_t port = ProbePort();
        if (port == 0) return 0;
        std::lock_guard lock(mutex);
        // A repeated number fails the insert and costs one attempt; 100 repeats give 0, like a
        // failed probe.
        if (handedOut.insert(port).second) return port;
    }
    return 0;
}

}  // namespace ostrel::test
