// FreePort hands out only ports that a server binding every address can
// take: clients bound to another loopback address leave their ports in
// TIME_WAIT, and a probe on 127.0.0.1 alone would offer those ports.
#include "tests/support/free_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iterator>
#include <set>

namespace ostrel::test {
namespace {

sockaddr_in Address(const char* ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    return address;
}

std::uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Connections from 127.0.0.2 that the client closes first: their ports stay
// in TIME_WAIT on that address.
std::set<std::uint16_t> PortsInTimeWait(int count) {
    std::set<std::uint16_t> ports;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = Address("127.0.0.1", 0);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, 64) != 0) {
        ::close(listener);
        return ports;
    }
    at = Address("127.0.0.1", LocalPort(listener));
    for (int i = 0; i < count; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source = Address("127.0.0.2", 0);
        if (::bind(client, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
            ::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
            const int accepted = ::accept(listener, nullptr, nullptr);
            ports.insert(LocalPort(client));
            ::close(client);
            if (accepted >= 0) ::close(accepted);
        } else {
            ::close(client);
        }
    }
    ::close(listener);
    return ports;
}

TEST(FreePortTest, OffersNoPortThatAClientOfAnotherAddressHolds) {
    const std::set<std::uint16_t> held = PortsInTimeWait(500);
    ASSERT_EQ(held.size(), 500u);
    std::set<std::uint16_t> handedOut;
    for (int i = 0; i < 1000; ++i) {
        const std::uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        EXPECT_EQ(held.count(port), 0u) << port;
        EXPECT_TRUE(handedOut.insert(port).second) << "handed out twice: " << port;
    }
    // A server on every address takes what was handed out.
    for (auto it = handedOut.begin();
         it != handedOut.end() && it != std::next(handedOut.begin(), 20); ++it) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in any = Address("0.0.0.0", *it);
        EXPECT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&any), sizeof any), 0) << *it;
        EXPECT_EQ(::listen(server, 1), 0) << *it;
        ::close(server);
    }
}

}  // namespace
}  // namespace ostrel::test
