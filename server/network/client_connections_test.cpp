// Several clients at once over real TCP on loopback against the real
// server managers: each gets its own replies, also when their requests
// interleave; pushes and accepted warnings reach every client.
#include "server/network/client_connections.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "server/network/network_test_support.h"
#include "server/users/user_manager.h"

namespace ostrel {
namespace {

using test::Bytes;
using test::kSend;
using test::kStore;
using test::LogLine;
using test::LogLines;
using test::Request;
using test::Server;
using test::TestClient;

// Starts the server and connects three clients one after another, so clients[i] matches the
// server's connection i until one leaves. A failed ASSERT in SetUp keeps the test body from
// running.
class ClientConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Listen());
        for (TestClient& client : clients) ASSERT_TRUE(server.Connect(client));
        ASSERT_EQ(server.m_clients->Count(), clients.size());
    }
    // True when nothing more arrives at any client within a short while.
    bool NothingMore() {
        // qWait keeps the event loop running, so bytes still under way can arrive before the
        // check.
        QTest::qWait(50);
        for (TestClient& client : clients) {
            if (!client.m_received.empty()) return false;
        }
        return true;
    }

    Server server;
    std::array<TestClient, 3> clients;
};

TEST_F(ClientConnectionsTest, EachClientGetsItsOwnRepliesWhenRequestsInterleave) {
    // These values come back in the reply built below: 45.0 leads, 2.75 is expected as 2, and the
    // group 23.5, 12.25, 1013.5, 61.5, 7 stands three times.
    server.SetReaderValues(23.5f, 45.0f, 2.75f, 12.25f, 1013.5f, 61.5f, 7);
    ASSERT_EQ(server.m_core.AutoProcessData(), 0);
    TestClient& changer = clients[0];

    // A password change on one connection while the others ask for values,
    // each request sent before any reply was read.
    changer.Send(Request(507, CUserLoginData("anna", "Anna-Pw1")));
    clients[1].Send(Request(500));
    clients[2].Send(Request(501));
    // Sent before the answer to 507 is read. ClientSocket handles nothing further while a request
    // is in flight, so the change waits its turn and the replies keep their order.
    changer.Send(Request(508, CUserLoginData("anna", "Anna-Pw1"), "Anna-Neu2"));
    clients[2].Send(Request(500));
    // Two requests in one write: the decoder has to split them and answer both.
    clients[1].Send(Request(501) + Request(500));

    CNetMessage values(NETMSG_DATA);
    values.SetMeasuredData(CMeasuredData(45.0f, 2, 23.5f, 12.25f, 1013.5f, 61.5f, 7, 23.5f, 12.25f,
                                         1013.5f, 61.5f, 7, 23.5f, 12.25f, 1013.5f, 61.5f, 7));
    const std::string reply = test::Encoded(values);
    // Message IDs arrive low byte first: 0xE9 0x05 is 0x05E9 = 1513 for the request 507, 0xE7 0x05
    // is 1511 for the change 508.
    EXPECT_EQ(changer.Take(4), Bytes({0xE9, 0x05, 0xE7, 0x05}));
    // Requests 500 and 501 get the same reply, so three requests here give three copies, and two
    // on the other connection give two.
    EXPECT_EQ(clients[1].Take(3 * reply.size()), reply + reply + reply);
    EXPECT_EQ(clients[2].Take(2 * reply.size()), reply + reply);
    EXPECT_TRUE(NothingMore());
    // Asks the user manager itself, as the reply alone would not prove that the new password was
    // stored.
    EXPECT_TRUE(server.m_core.GetUserManager().CheckUser("anna", "Anna-Neu2",
                                                         CHECK_USERNAME | CHECK_PASSWORD));
}

TEST_F(ClientConnectionsTest, APushReachesEveryClient) {
    const std::size_t mark = server.m_window.Mark();
    CNetMessage push(NETMSG_BLACK_ICE_WARNING);
    server.m_clients->SendMessage(push);
    // The pairs in the log stay unmixed because SendMessage finishes one client before it turns to
    // the next.
    for (TestClient& client : clients) EXPECT_EQ(client.Take(2), Bytes({0xE1, 0x05}));
    // Every connection logs its own send.
    EXPECT_EQ(server.m_window.Since(mark), (LogLines{kStore, kSend, kStore, kSend, kStore, kSend}));
    EXPECT_TRUE(NothingMore());
}

TEST_F(ClientConnectionsTest, AnAcceptedWarningReachesEveryClientARefusedOneOnlyItsSender) {
    // An empty othersGet marks a refused warning, which the loop below uses to choose the expected
    // log lines.
    const struct {
        const char* name;
        std::string request;
        std::string senderReply;
        std::string othersGet;
        LogLine line;
    } cases[] = {
        {"storm",
         Request(503, CUserLoginData("anna", "Anna-Pw1")),
         Bytes({0xE0, 0x05}),
         Bytes({0xE0, 0x05}),
         {"Netz: Remote-Sturm-Warnung ausgelöst von: anna", 0}},
        {"black ice",
         Request(504, CUserLoginData("Admin", "Admin-Pw1")),
         Bytes({0xE1, 0x05}),
         Bytes({0xE1, 0x05}),
         {"Netz: Remote-Glatteis-Warnung ausgelöst von: Admin", 0}},
        {"storm refused",
         Request(503, CUserLoginData("anna", "Falsch-Pw9")),
         Bytes({0xE2, 0x05}),
         "",
         {"Netz: Ungültiger Versuch eine Remote-Sturm-Warnung auszulösen: 'anna'", 2}},
        {"black ice refused",
         Request(504, CUserLoginData("anna", "Falsch-Pw9")),
         Bytes({0xE3, 0x05}),
         "",
         {"Netz: Ungültiger Versuch eine Remote-Glatteis-Warnung auszulösen: 'anna'", 2}},
    };
    const LogLines head = {{"ClientSocket::OnReceive...", 4}, {"CNetMessage::Serialize : load", 4}};
    // Each client takes a turn as sender, so that leaving out the sender is tried at every place
    // in the list.
    for (std::size_t sender = 0; sender < clients.size(); ++sender) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " from client " + std::to_string(sender));
            const std::size_t mark = server.m_window.Mark();
            clients[sender].Send(c.request);
            EXPECT_EQ(clients[sender].Take(2), c.senderReply);
            for (std::size_t other = 0; other < clients.size(); ++other) {
                if (other == sender) continue;
                // For a refused warning this takes zero bytes and proves little; NothingMore() at
                // the end of the round shows that nothing was sent.
                EXPECT_EQ(clients[other].Take(c.othersGet.size()), c.othersGet);
            }
            // The sender's reply is written; every other client's copy is sent.
            LogLines expected = head;
            expected.push_back(c.line);
            // The sender's reply is encoded and written without SendMessage, so it has no kSend
            // line. An accepted warning thus logs 2 + 1 + 1 + 4 = 8 lines, a refused one 4.
            expected.push_back(kStore);
            if (!c.othersGet.empty()) {
                // Two is the number of clients other than the sender; it must change with the size
                // of clients.
                for (int i = 0; i < 2; ++i) {
                    expected.push_back(kStore);
                    expected.push_back(kSend);
                }
            }
            EXPECT_EQ(server.m_window.Since(mark), expected);
            EXPECT_TRUE(NothingMore());
        }
    }
    // Each accepted warning is stored once.
    const auto list = server.m_core.GetLogManager().GetWarnings();
    ASSERT_NE(list, nullptr);
    const auto* warnings = &list->entries;
    // Three senders with two accepted warnings each make 6 entries; the refused ones add none.
    EXPECT_EQ(warnings->size(), 2 * clients.size());
}

TEST_F(ClientConnectionsTest, AClientThatLeftGetsNoPushAndTheOthersGoOn) {
    // Taken before Close(), because the log line checked below names this peer.
    const std::string peer = clients[1].Peer();
    clients[1].Close();
    // The server learns of the close only through its event loop, so the count drops a little
    // later.
    ASSERT_TRUE(test::WaitUntil([&] { return server.m_clients->Count() == 2; }));
    EXPECT_TRUE(server.m_window.Contains("Client hat die Verbindung beendet (" + peer + ")"));
    EXPECT_EQ(server.Connection(0).Peer(), clients[0].Peer());
    // Erasing keeps the order of the rest: the third client moves from place 2 to place 1.
    EXPECT_EQ(server.Connection(1).Peer(), clients[2].Peer());

    const std::size_t mark = server.m_window.Mark();
    CNetMessage push(NETMSG_STORM_WARNING);
    server.m_clients->SendMessage(push);
    EXPECT_EQ(clients[0].Take(2), Bytes({0xE0, 0x05}));
    EXPECT_EQ(clients[2].Take(2), Bytes({0xE0, 0x05}));
    // Two pairs for two clients, and no line about a dropped message for the one that left.
    EXPECT_EQ(server.m_window.Since(mark), (LogLines{kStore, kSend, kStore, kSend}));
}

}  // namespace
}  // namespace ostrel
