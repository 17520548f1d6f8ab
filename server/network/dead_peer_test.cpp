// A client that vanishes without a word is removed by the dead-peer
// detection: the test runs itself again in a user and network namespace of
// its own, where it may take the loopback interface down under a live
// connection (no FIN, no reset: the peer is simply gone), with the
// detection's times shortened.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "server/network/network_test_support.h"

namespace ostrel {
namespace {

using test::Server;
using test::TestClient;

constexpr const char* kInNamespace = "OSTREL_DEAD_PEER_NAMESPACE";

std::string SelfPath() {
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

bool RanInOwnNamespace(const char* testName) {
    if (std::getenv(kInNamespace) != nullptr) return false;
    const std::string command = std::string(kInNamespace) +
                                "=1 unshare --user --map-root-user --net '" + SelfPath() +
                                "' --gtest_filter=DeadPeer." + testName;
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 0) << command;
    return true;
}

bool AbortedLineSince(const Server& server, std::size_t mark) {
    for (std::size_t i = mark; i < server.m_window.m_lines.size(); ++i) {
        const auto& [text, priority] = server.m_window.m_lines[i];
        if (text.rfind("Client-Verbindung abgebrochen: ", 0) == 0 && priority == 2) return true;
    }
    return false;
}

TEST(DeadPeer, AVanishedPeerIsRemovedIdleOrWithPushesPending) {
    if (RanInOwnNamespace("AVanishedPeerIsRemovedIdleOrWithPushesPending")) return;
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        int pushes;  // pushed into the dead connection before it is found
    } cases[] = {{"idle", 0}, {"pushes pending", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system("ip link set lo up"), 0);
        Server server;
        server.m_clients->SetDeadPeerTimes({1s, 1s, 2, 3000ms});
        ASSERT_TRUE(server.Listen());
        TestClient client;
        ASSERT_TRUE(server.Connect(client));
        ASSERT_EQ(server.m_clients->Count(), 1u);

        const std::size_t mark = server.m_window.Mark();
        ASSERT_EQ(std::system("ip link set lo down"), 0);
        for (int i = 0; i < c.pushes; ++i) {
            CNetMessage push(NETMSG_STORM_WARNING);
            server.m_clients->SendMessage(push);
        }
        EXPECT_TRUE(test::WaitUntil([&] { return server.m_clients->Count() == 0; }, 60'000));
        EXPECT_TRUE(AbortedLineSince(server, mark));
        client.m_socket.abort();
    }
}

}  // namespace
}  // namespace ostrel
