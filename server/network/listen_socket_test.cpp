// Accepting, refusing and re-accepting clients, the limit of connections at
// once, and pushes with and without clients, over real TCP on loopback
// against the real server managers.
#include "server/network/listen_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QTcpServer>
#include <chrono>
#include <iterator>
#include <list>
#include <string>

#include "server/network/network_test_support.h"
#include "tests/support/free_port.h"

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

// The full log of one accepted connection, in order, as pairs of text and priority. The count
// includes the new connection. The client must already be connected, since its peer text is part
// of the last line.
LogLines AcceptLines(const TestClient& client, int count, int limit) {
    return {{"ListenSocket::OnAccept", 4},
            {"ClientSocket::InitCommunication", 4},
            {"Neuer Client!", 0},
            {"Netz: Client " + client.Peer() + " verbunden, " + std::to_string(count) + " von " +
                 std::to_string(limit),
             0}};
}

LogLine ClosedLine(const std::string& peer) {
    return {"Client hat die Verbindung beendet (" + peer + ")", 0};
}

// True when the client is served: a storm warning request is answered.
bool Served(TestClient& client) {
    // The reply is a message number, low byte first: 0xE0, 0x05 is 0x05E0 = 1504, the number of
    // NETMSG_STORM_WARNING. A pushed storm warning has the same two bytes.
    client.Send(Request(503, CUserLoginData("anna", "Anna-Pw1")));
    return client.Take(2) == Bytes({0xE0, 0x05});
}

TEST(ListenSocket, AcceptsClientsAndLogsWhoConnected) {
    Server server;
    EXPECT_EQ(server.m_listen->MaxClients(), 8);
    ASSERT_TRUE(server.Listen());
    EXPECT_NE(server.Port(), 0);

    TestClient first, second;
    // The mark is taken before connecting, so that Since(mark) holds the lines of this connection
    // alone and can be compared as a whole.
    std::size_t mark = server.m_window.Mark();
    ASSERT_TRUE(server.Connect(first));
    EXPECT_EQ(server.m_window.Since(mark), AcceptLines(first, 1, 8));
    mark = server.m_window.Mark();
    ASSERT_TRUE(server.Connect(second));
    EXPECT_EQ(server.m_window.Since(mark), AcceptLines(second, 2, 8));

    EXPECT_TRUE(server.m_listen->isListening());
    EXPECT_EQ(server.m_clients->Count(), 2u);
    // Connections are numbered from 0 in the order in which they were accepted.
    EXPECT_EQ(server.Connection(0).Peer(), first.Peer());
    EXPECT_EQ(server.Connection(1).Peer(), second.Peer());
    EXPECT_TRUE(Served(second));
    EXPECT_TRUE(Served(first));
}

TEST(ListenSocket, TheLimitIsKeptWithinItsRange) {
    Server server;
    // Both bounds, a value beyond each (0 and -5 become 1, 65 becomes 64) and one in between that
    // must stay as it is.
    const struct {
        int set;
        int kept;
    } cases[] = {{1, 1}, {64, 64}, {0, 1}, {-5, 1}, {65, 64}, {12, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        server.m_listen->SetMaxClients(c.set);
        EXPECT_EQ(server.m_listen->MaxClients(), c.kept);
    }
}

TEST(ListenSocket, AClientBeyondTheLimitIsClosedAtOnceWithALogLine) {
    Server server;
    server.m_listen->SetMaxClients(3);
    ASSERT_TRUE(server.Listen());
    std::list<TestClient> clients(3);
    for (TestClient& client : clients) ASSERT_TRUE(server.Connect(client));

    const std::size_t mark = server.m_window.Mark();
    // It connects, and is closed at once (perhaps before Connect has seen it
    // connected): the server's end, not a refusal by the system or a hang.
    TestClient extra;
    extra.Connect(server.Port());
    EXPECT_TRUE(extra.WaitClosed());
    ASSERT_TRUE(extra.m_error.has_value());
    EXPECT_EQ(*extra.m_error, QAbstractSocket::RemoteHostClosedError);
    // A mark rises by one with each log line, so this waits for the two lines of a refusal: the
    // accept and the reason.
    ASSERT_TRUE(test::WaitUntil([&] { return server.m_window.Mark() >= mark + 2; }));
    // The refused peer's port is gone with its socket; the text is checked around it.
    const LogLines lines = server.m_window.Since(mark);
    // Fatal on a mismatch, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], LogLine("ListenSocket::OnAccept", 4));
    const std::string prefix = "Netz: Höchstzahl von 3 Clients erreicht, Verbindung von 127.0.0.1:";
    // rfind from position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(lines[1].first.rfind(prefix, 0), 0u) << lines[1].first;
    // " abgelehnt" is 10 bytes long with its leading space.
    EXPECT_EQ(lines[1].first.substr(lines[1].first.size() - 10), " abgelehnt");
    EXPECT_EQ(lines[1].second, 2);
    // The clock has not been advanced, so none of the three is idle long enough to be closed for
    // the newcomer.
    EXPECT_EQ(server.m_clients->Count(), 3u);
    for (TestClient& client : clients) EXPECT_TRUE(Served(client));

    // Once one has left, the next is taken.
    clients.front().Close();
    // The server must have noticed the departure first; until then it still counts three and would
    // refuse the next client.
    ASSERT_TRUE(test::WaitUntil([&] { return server.m_clients->Count() == 2; }));
    TestClient next;
    ASSERT_TRUE(server.Connect(next));
    EXPECT_TRUE(Served(next));
    EXPECT_EQ(server.m_clients->Count(), 3u);
}

// True when the client is answered by a request that goes to it alone (a
// password change check).
bool Asked(TestClient& client) {
    // The reply is 0x05E9 = 1513 and so cannot be mistaken for a storm warning (1504) sent to
    // every client.
    client.Send(Request(507, CUserLoginData("anna", "Anna-Pw1")));
    return client.Take(2) == Bytes({0xE9, 0x05});
}

// A full server closes the connection idle longest for a newcomer when its
// peer has sent nothing for 65 minutes, longer than the longest request
// interval Perolin allows (60 minutes), and refuses the newcomer otherwise.
TEST(ListenSocket, AFullServerMakesRoomOnlyByAConnectionIdleLongerThanAnyPerolinWaits) {
    using std::chrono::seconds;
    // Clients are numbered 0 to 2 in the order they connect. In "the idlest goes", client 0 asks
    // after 1800 s and 2400 s follow: it has been idle for 40 minutes, the other two for 4200 s =
    // 70 minutes, and client 1 is the older of those. The limit is inclusive: 3900 s evicts, 3899
    // s does not. Minutes are rounded down, so 4000 s is logged as 66.
    const struct {
        const char* name;
        seconds before;   // time passing after all three connected
        int requester;    // the client that then sends a request (-1: none, 3: all)
        seconds after;    // time passing after that request
        int evicted;      // the client closed for the newcomer (-1: refused)
        int idleMinutes;  // the minutes in its log line
    } cases[] = {
        {"all idle 65 minutes: the oldest goes", seconds(3900), -1, seconds(0), 0, 65},
        {"not quite 65 minutes: refused", seconds(3899), -1, seconds(0), -1, 0},
        {"the idlest goes, not the oldest", seconds(1800), 0, seconds(2400), 1, 70},
        {"the one that asked stays; of the equally idle the oldest goes", seconds(4000), 2,
         seconds(0), 0, 66},
        {"everyone asked lately: refused", seconds(7200), 3, seconds(3899), -1, 0},
        {"Perolins asking once an hour, the longest interval they allow: refused", seconds(3600), 3,
         seconds(3600), -1, 0},
        {"a Perolin on a ten-minute interval beside idle ones stays", seconds(3000), 0,
         seconds(900), 1, 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that neither connections nor advanced time carry over
        // into the next one.
        Server server;
        server.m_listen->SetMaxClients(3);
        ASSERT_TRUE(server.Listen());
        std::list<TestClient> clients(3);
        // Kept as text, because the evicted client's own peer can no longer be read once its
        // socket has closed.
        std::vector<std::string> peers;
        for (TestClient& client : clients) {
            ASSERT_TRUE(server.Connect(client));
            peers.push_back(client.Peer());
        }
        // Moves the server's clock forward; the test does not wait for real.
        server.Advance(c.before);
        int index = 0;
        for (TestClient& client : clients) {
            // The index is raised on the left of the ||, so it counts on for every client. The
            // value 3 matches no index and selects all clients through the second condition; -1
            // selects none.
            if (c.requester == index++ || c.requester == 3) {
                EXPECT_TRUE(Asked(client));
            }
        }
        server.Advance(c.after);

        const std::size_t mark = server.m_window.Mark();
        TestClient newcomer;
        newcomer.Connect(server.Port());
        if (c.evicted < 0) {
            EXPECT_TRUE(newcomer.WaitClosed());
            ASSERT_TRUE(test::WaitUntil([&] { return server.m_window.Mark() >= mark + 2; }));
            const LogLines lines = server.m_window.Since(mark);
            ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
            EXPECT_NE(lines[1].first.find(" abgelehnt"), std::string::npos) << lines[1].first;
            EXPECT_EQ(server.m_clients->Count(), 3u);
            // An answer from all three shows that the refusal did not cost any of them its
            // connection.
            for (TestClient& client : clients) EXPECT_TRUE(Asked(client));
            continue;
        }
        // The result of Connect is not checked above, so this wait is what establishes that the
        // server took the newcomer.
        ASSERT_TRUE(
            test::WaitUntil([&] { return server.m_window.Contains("Neuer Client!", mark); }));
        TestClient& evicted = *std::next(clients.begin(), c.evicted);
        // The eviction is logged between the accept and the set-up of the new connection: room is
        // made before the newcomer is taken.
        LogLines expected = {{"ListenSocket::OnAccept", 4},
                             {"Netz: Höchstzahl von 3 Clients erreicht, Verbindung von " +
                                  peers[static_cast<std::size_t>(c.evicted)] + " nach " +
                                  std::to_string(c.idleMinutes) + " Minuten ohne Anfrage beendet",
                              2}};
        // The newcomer is number 3 of 3, so the evicted connection must have left the count
        // already. The first of these lines, the accept, stands in the expected list above and is
        // skipped by begin() + 1.
        const LogLines accepted = AcceptLines(newcomer, 3, 3);
        expected.insert(expected.end(), accepted.begin() + 1, accepted.end());
        EXPECT_EQ(server.m_window.Since(mark), expected);
        EXPECT_TRUE(evicted.WaitClosed());
        EXPECT_EQ(server.m_clients->Count(), 3u);
        EXPECT_TRUE(Asked(newcomer));
        index = 0;
        // Only the chosen client may have been closed; the other two must still be answered.
        for (TestClient& client : clients) {
            if (index++ != c.evicted) {
                EXPECT_TRUE(Asked(client));
            }
        }
    }
}

// Every accepted connection carries the dead-peer detection, read back from
// the server's own socket.
TEST(ListenSocket, AcceptedConnectionsFindAVanishedPeerWithinAMinute) {
    Server server;
    ASSERT_TRUE(server.Listen());
    TestClient client;
    ASSERT_TRUE(server.Connect(client));
    const int descriptor = static_cast<int>(server.Connection(0).Descriptor());
    ASSERT_GE(descriptor, 0);
    // The keepalive values add up to a minute: 30 s of silence, then three probes 10 s apart, 30 +
    // 3 * 10 = 60 s. Keepalive probes an idle connection, while TCP_USER_TIMEOUT limits how long
    // sent data may stay unacknowledged. That option counts in milliseconds, the keepalive ones in
    // seconds.
    const struct {
        const char* name;
        int level;
        int option;
        int expected;
    } cases[] = {
        {"keepalive", SOL_SOCKET, SO_KEEPALIVE, 1},
        {"first probe after 30 s", IPPROTO_TCP, TCP_KEEPIDLE, 30},
        {"probes 10 s apart", IPPROTO_TCP, TCP_KEEPINTVL, 10},
        {"three probes", IPPROTO_TCP, TCP_KEEPCNT, 3},
        {"unacknowledged data for 60 s", IPPROTO_TCP, TCP_USER_TIMEOUT, 60'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value that no case expects, so an option that was not read cannot pass.
        int value = -1;
        socklen_t size = sizeof value;
        ASSERT_EQ(getsockopt(descriptor, c.level, c.option, &value, &size), 0);
        EXPECT_EQ(value, c.expected);
    }
    EXPECT_TRUE(Served(client));
}

// With one client allowed the server does not listen while it has one, so
// it never sees a newcomer and closes no idle connection for one.
TEST(ListenSocket, WithOneClientAllowedAnIdleClientKeepsItsPlace) {
    Server server;
    server.m_listen->SetMaxClients(1);
    ASSERT_TRUE(server.Listen());
    TestClient client;
    ASSERT_TRUE(server.Connect(client));
    server.Advance(std::chrono::hours(1));
    const std::size_t mark = server.m_window.Mark();
    TestClient second;
    EXPECT_FALSE(second.Connect(server.Port()));
    ASSERT_TRUE(second.m_error.has_value());
    // Refused by the system. A client turned away by a listening server sees RemoteHostClosedError
    // instead.
    EXPECT_EQ(*second.m_error, QAbstractSocket::ConnectionRefusedError);
    // Not even the accept line appears, which shows that the newcomer never reached the server.
    EXPECT_EQ(server.m_window.Since(mark), LogLines{});
    EXPECT_TRUE(Served(client));
}

TEST(ListenSocket, WithOneClientAllowedASecondIsRefusedUntilTheFirstLeaves) {
    Server server;
    server.m_listen->SetMaxClients(1);
    ASSERT_TRUE(server.Listen());
    // Remembered to check that each new listen uses the same port and not another one chosen by
    // the system.
    const quint16 port = server.Port();
    // Several rounds, because stopping and listening again must work every time and not just after
    // the first client.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TestClient client;
        std::size_t mark = server.m_window.Mark();
        ASSERT_TRUE(server.Connect(client));
        EXPECT_EQ(server.m_window.Since(mark), AcceptLines(client, 1, 1));
        EXPECT_FALSE(server.m_listen->isListening());

        // The system refuses the second: no one listens.
        mark = server.m_window.Mark();
        TestClient second;
        EXPECT_FALSE(second.Connect(port));
        ASSERT_TRUE(second.m_error.has_value());
        EXPECT_EQ(*second.m_error, QAbstractSocket::ConnectionRefusedError);
        EXPECT_FALSE(server.m_window.Contains("ListenSocket::OnAccept", mark));
        EXPECT_TRUE(Served(client));

        mark = server.m_window.Mark();
        // Read before closing, since the peer text is needed for the expected line afterwards.
        const std::string peer = client.Peer();
        client.Close();
        ASSERT_TRUE(test::WaitUntil([&] { return server.m_listen->isListening(); }));
        // Listening again succeeds silently; only the end of the connection is logged.
        EXPECT_EQ(server.m_window.Since(mark), LogLines{ClosedLine(peer)});
        EXPECT_EQ(server.m_clients->Count(), 0u);
        EXPECT_EQ(server.Port(), port);
    }
}

TEST(ListenSocket, AConnectionThatCannotBeTakenLeavesThePortOpen) {
    Server server;
    ASSERT_TRUE(server.Listen());
    // No descriptor at all: the client socket cannot take it.
    const qintptr descriptor = -1;
    const std::size_t mark = server.m_window.Mark();
    // Called directly, as no real connection arrives with such a descriptor. The limit is far off,
    // so the failure comes from the client socket and not from a refusal.
    server.m_listen->OnAccept(descriptor);
    // Without "Neuer Client!": a connection that fails during its set-up is neither announced nor
    // counted.
    const LogLines expected = {{"ListenSocket::OnAccept", 4},
                               {"ClientSocket::InitCommunication", 4},
                               {"ClientSocket::InitCommunication : Allgemeine Exception", 3}};
    EXPECT_EQ(server.m_window.Since(mark), expected);
    EXPECT_TRUE(server.m_listen->isListening());
    EXPECT_EQ(server.m_clients->Count(), 0u);

    TestClient client;
    ASSERT_TRUE(server.Connect(client));
    EXPECT_TRUE(Served(client));
}

TEST(ListenSocket, ListensOnTheConfiguredPort) {
    Server server;
    const quint16 port = test::FreePort();
    // Port 0 would let the system choose, and the comparison with the configured port would prove
    // nothing.
    ASSERT_NE(port, 0);
    server.m_core.SetListenPort(port);
    ASSERT_TRUE(server.m_listen->Listen());
    EXPECT_EQ(server.Port(), port);
    TestClient client;
    ASSERT_TRUE(server.Connect(client));
    EXPECT_TRUE(Served(client));

    // Must be rejected as a whole number. Cut to the 16 bits of a quint16 it would become 70000 -
    // 65536 = 4464, a valid port.
    server.m_core.SetListenPort(70000);
    EXPECT_FALSE(server.m_listen->Listen());
}

// A port that another program holds, or that is no port, is said once
// (priority 2) and kept for the caller.
TEST(ListenSocket, APortThatCannotBeOpenedIsLoggedOnce) {
    // Bound to all IPv4 addresses like the server, so the two collide. It lives until the end of
    // the test and holds the port throughout.
    QTcpServer holder;  // another program on the port
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    const std::string held = std::to_string(holder.serverPort());
    const struct {
        const char* name;
        int port;
        std::string prefix;  // the line up to the system's reason
        std::string reason;  // "" when it is the system's
    } cases[] = {
        {"held by another", holder.serverPort(),
         "Netz: Port " + held + " kann nicht geöffnet werden: ", ""},
        {"beyond 65535", 70000,
         "Netz: Port 70000 kann nicht geöffnet werden: ", "keine gültige Portnummer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        server.m_core.SetListenPort(c.port);
        const std::size_t mark = server.m_window.Mark();
        EXPECT_FALSE(server.m_listen->Listen());
        const LogLines lines = server.m_window.Since(mark);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].second, 2);
        EXPECT_EQ(lines[0].first.rfind(c.prefix, 0), 0u) << lines[0].first;
        const std::string reason = lines[0].first.substr(c.prefix.size());
        // The system's wording is not fixed, so it only has to be there.
        if (c.reason.empty()) {
            EXPECT_FALSE(reason.empty());
        } else {
            EXPECT_EQ(reason, c.reason);
        }
        // The caller gets exactly the logged line, prefix included.
        EXPECT_EQ(server.m_listen->ListenFailure(), lines[0].first);
        EXPECT_FALSE(server.m_listen->isListening());
    }
}

TEST(ListenSocket, APushWithNoClientSendsAndLogsNothing) {
    Server server;
    ASSERT_TRUE(server.Listen());
    const std::size_t mark = server.m_window.Mark();
    CNetMessage push(NETMSG_STORM_WARNING);
    server.m_clients->SendMessage(push);
    // Runs the event loop for a moment, so that anything the push had queued would show up in the
    // log.
    QTest::qWait(20);
    EXPECT_EQ(server.m_window.Since(mark), LogLines{});

    // The client that connects afterwards gets only the reply to its request.
    TestClient client;
    ASSERT_TRUE(server.Connect(client));
    // This reply differs from the storm warning pushed above, so a push kept back for the new
    // client would be noticed.
    client.Send(Request(507, CUserLoginData("anna", "Anna-Pw1")));
    EXPECT_EQ(client.Take(2), Bytes({0xE9, 0x05}));
    // Take has removed the two bytes of the reply; nothing may be left behind them.
    EXPECT_EQ(client.m_received, "");
}

TEST(ListenSocket, APushAfterEveryClientHasGoneIsLoggedAndDropped) {
    Server server;
    ASSERT_TRUE(server.Listen());
    TestClient client;
    ASSERT_TRUE(server.Connect(client));

    std::size_t mark = server.m_window.Mark();
    CNetMessage storm(NETMSG_STORM_WARNING);
    server.m_clients->SendMessage(storm);
    EXPECT_EQ(client.Take(2), Bytes({0xE0, 0x05}));
    EXPECT_EQ(server.m_window.Since(mark), (LogLines{kStore, kSend}));

    const std::string peer = client.Peer();
    client.Close();
    // The push must come after the server has noticed the departure, or it would still find a
    // connection to write to.
    ASSERT_TRUE(test::WaitUntil([&] { return server.m_window.Contains(ClosedLine(peer).first); }));
    mark = server.m_window.Mark();
    CNetMessage ice(NETMSG_BLACK_ICE_WARNING);
    // Unlike a push before the first client, which is silent, one after the last client has gone
    // is logged as lost.
    server.m_clients->SendMessage(ice);
    EXPECT_EQ(server.m_window.Since(mark),
              (LogLines{{"Nachricht nicht verschickt, kein Client verbunden! Msg-ID: 1505", 2}}));

    TestClient next;
    ASSERT_TRUE(server.Connect(next));
    EXPECT_TRUE(Served(next));
}

TEST(ListenSocket, PushesIntoAConnectionTheClientResetDoNotEndTheServer) {
    Server server;
    ASSERT_TRUE(server.Listen());
    TestClient client;
    ASSERT_TRUE(server.Connect(client));

    // The client resets the connection; the server has not noticed yet when
    // it pushes, so it writes into a dead connection (no SIGPIPE may end
    // this process).
    const linger reset{1, 0};
    ASSERT_EQ(setsockopt(static_cast<int>(client.m_socket.socketDescriptor()), SOL_SOCKET,
                         SO_LINGER, &reset, sizeof reset),
              0);
    client.m_socket.abort();
    const std::size_t mark = server.m_window.Mark();
    // More than one push, because the first write after a reset may merely report the reset; a
    // later write to the same socket is what raises SIGPIPE.
    for (int i = 0; i < 3; ++i) {
        CNetMessage push(NETMSG_STORM_WARNING);
        server.m_clients->SendMessage(push);
    }
    // The failed connection must be dropped without the client ever having said goodbye.
    ASSERT_TRUE(test::WaitUntil([&] { return server.m_clients->Count() == 0; }));
    CNetMessage push(NETMSG_STORM_WARNING);
    server.m_clients->SendMessage(push);
    EXPECT_TRUE(server.m_window.Contains(
        "Nachricht nicht verschickt, kein Client verbunden! Msg-ID: 1504", mark));

    TestClient next;
    ASSERT_TRUE(server.Connect(next));
    EXPECT_TRUE(Served(next));
}

TEST(ListenSocket, APortTakenMeanwhileIsLoggedWhenListeningAgain) {
    Server server;
    server.m_listen->SetMaxClients(1);
    ASSERT_TRUE(server.Listen());
    TestClient client;
    ASSERT_TRUE(server.Connect(client));

    QTcpServer other;  // takes the port while the server does not listen
    // Possible only because a limit of 1 closes the listening socket while the client is
    // connected. The connection itself still uses the port, but Qt binds listening sockets on Unix
    // with address reuse.
    ASSERT_TRUE(other.listen(QHostAddress::AnyIPv4, server.Port()));
    const std::string peer = client.Peer();
    const std::size_t mark = server.m_window.Mark();
    client.Close();
    // Two lines are due: the end of the connection, then the failed attempt to listen again.
    ASSERT_TRUE(test::WaitUntil([&] { return server.m_window.Mark() >= mark + 2; }));
    const LogLines lines = server.m_window.Since(mark);
    EXPECT_EQ(lines[0], ClosedLine(peer));
    // Listening again has its own wording ("nicht wieder geöffnet"), different from the line of a
    // first Listen that fails. Port() still gives the old port although nothing listens there.
    const std::string prefix = "ListenSocket: Port " + std::to_string(server.Port()) +
                               " kann nicht wieder geöffnet werden: ";
    EXPECT_EQ(lines[1].first.rfind(prefix, 0), 0u) << lines[1].first;
    EXPECT_EQ(lines[1].second, 2);
    EXPECT_FALSE(server.m_listen->isListening());
}

}  // namespace
}  // namespace ostrel
