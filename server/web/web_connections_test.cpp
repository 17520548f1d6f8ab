#include "server/web/web_connections.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace ostrel {
namespace {

std::string GroupOf(const char* address) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return WebAddressGroup(reinterpret_cast<sockaddr*>(&storage), sizeof *v4);
    }
    EXPECT_EQ(::inet_pton(AF_INET6, address, &v6->sin6_addr), 1) << address;
    v6->sin6_family = AF_INET6;
    return WebAddressGroup(reinterpret_cast<sockaddr*>(&storage), sizeof *v6);
}

// An IPv4 address is its own group, whether it reaches an IPv4 socket or an
// IPv6 one; every IPv6 address of one /64 is one group, so a host cannot
// get more places by taking more addresses of its network.
TEST(WebAddressGroupTest, IPv4AddressesAndIPv6Networks) {
    const struct {
        const char* address;
        const char* group;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"::1", "::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:a:b:c:d", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"fe80::1234:5678:9abc:def0", "fe80::/64"},
    };
    for (const auto& c : cases) EXPECT_EQ(GroupOf(c.address), c.group) << c.address;

    sockaddr unknown{};
    unknown.sa_family = AF_UNIX;
    EXPECT_EQ(WebAddressGroup(&unknown, sizeof unknown), "");
    sockaddr_in truncated{};
    truncated.sin_family = AF_INET;
    EXPECT_EQ(WebAddressGroup(reinterpret_cast<sockaddr*>(&truncated), 2), "");
}

}  // namespace
}  // namespace ostrel
