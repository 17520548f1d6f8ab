// Credential requests while the user database is held by another program,
// with the real event loop, the real SQLite user database and real clients
// on loopback: the window's timer and the other clients go on, each
// connection's replies keep the order of its requests, and a database that
// cannot answer is no failed guess.
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "server/network/network_test_support.h"
#include "server/users/user_manager.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Bytes;
using test::LogLines;
using test::Request;
using test::Server;
using test::TestClient;

std::string Repeat(const std::string& bytes, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += bytes;
    return all;
}

TEST(ClientSocketDatabaseTest, SixteenChecksAgainstAHeldUserDatabaseHoldNothingUp) {
    Server server;  // the user database waits its busy time-out for a lock
    ASSERT_TRUE(server.Listen());
    TestClient guesser;
    TestClient watcher;
    ASSERT_TRUE(server.Connect(guesser));
    ASSERT_TRUE(server.Connect(watcher));
    const std::string peer = guesser.Peer();

    // The window's timer.
    std::vector<Clock::time_point> ticks;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
    timer.start(100);

    const std::size_t mark = server.m_window.Mark();
    test::SqliteLock lock(server.m_env.Path("user.db"));
    ASSERT_TRUE(lock.Locked());
    const CUserLoginData anna("anna", "Anna-Pw1");
    // Sixteen credential requests and a value request, in one write.
    guesser.Send(Repeat(Request(NETMSG_PASSWORD_CHANGE_REQUEST, anna), 16) +
                 Request(NETMSG_AUTO_DATA_REQUEST));
    const Clock::time_point sent = Clock::now();
    // Another client is answered at once, before the first check has come back.
    watcher.Send(Request(NETMSG_AUTO_DATA_REQUEST));
    EXPECT_EQ(watcher.Take(2), Bytes({0xDC, 0x05}));
    EXPECT_TRUE(guesser.m_received.empty());

    // The first check waits for the busy time-out; the others fail at once
    // behind the retry gate. Every one is refused, in order, then the value
    // request behind them is answered.
    const std::string replies = guesser.Take(16 * 2 + 67);
    const Clock::time_point answered = Clock::now();
    ASSERT_EQ(replies.size(), 16u * 2 + 67);
    EXPECT_EQ(replies.substr(0, 32), Repeat(Bytes({0xEA, 0x05}), 16));
    EXPECT_EQ(replies.substr(32, 2), Bytes({0xDC, 0x05}));
    const auto duringTheChecks = std::count_if(ticks.begin(), ticks.end(), [&](auto t) {
        return t > sent && t < answered;
    });
    double longest = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        longest = std::max(longest,
                           std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
    }
    std::printf("[ figures  ] 16 checks against a held user database answered after %.0f ms; "
                "%ld ticks of a 100 ms timer meanwhile, longest gap %.0f ms\n",
                std::chrono::duration<double, std::milli>(answered - sent).count(),
                static_cast<long>(duringTheChecks), longest);
    // The timer ran while the checks waited.
    EXPECT_GE(duringTheChecks, 5);

    // Each refusal is logged as a database error, none as a failed guess.
    int databaseErrors = 0;
    for (const auto& [text, priority] : server.m_window.Since(mark)) {
        if (text.rfind("ClientSocket::OnReceive : DB-Exception: \"", 0) == 0) ++databaseErrors;
        EXPECT_EQ(text.find("Netz: Client-Request zum Passwortändern ist ungültig"),
                  std::string::npos);
        EXPECT_EQ(text.find("Fehlversuche"), std::string::npos);
    }
    EXPECT_EQ(databaseErrors, 16);

    // Once the database answers again the user is served: the limiter
    // counted nothing.
    lock.Release();
    server.m_core.GetUserManager().SetRetryInterval(10ms);
    QTest::qWait(50);
    guesser.Send(Request(NETMSG_PASSWORD_CHANGE_REQUEST, anna));
    EXPECT_EQ(guesser.Take(2), Bytes({0xE9, 0x05}));
}

}  // namespace
}  // namespace ostrel
