// The request handling of ClientSocket over real TCP on loopback, against the
// real server managers with SQLite databases: reply bytes and log lines of every
// request, framing across reads, unknown ids and failures inside a handler.
#include "server/network/client_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/net_message_decoder.h"
#include "server/network/network_test_support.h"
#include "server/users/user_manager.h"

namespace ostrel {
namespace {

using test::Bytes;
using test::kLoad;
using test::kOnReceive;
using test::kSend;
using test::kStore;
using test::LogLine;
using test::LogLines;
using test::Request;
using test::Server;
using test::TestClient;

// This line follows kStore only when a reply carries measured values; a no-data reply logs kStore
// alone.
const LogLine kMeasuredStore{"CMeasuredData::Serialize : store", 4};
// ExpectNoPasswordLogged searches the log for these, so a password newly used in a test has to be
// added here or its appearance in a log line goes unnoticed.
const std::vector<std::string> kPasswords = {"Anna-Pw1",   "Anna-Neu2", "Falsch-Pw9", "Admin-Pw1",
                                             "Admin-Neu2", "Chef-Pw1",  "Chef-Neu2"};

CUserLoginData Login(const std::string& name, const std::string& password) {
    return CUserLoginData(name, password);
}

// Asks the user manager directly, without a message or a ClientSocket, so it shows what is really
// stored whatever reply the client got.
bool Valid(Server& server, const std::string& name, const std::string& password) {
    return server.m_core.GetUserManager().CheckUser(name, password,
                                                    CHECK_USERNAME | CHECK_PASSWORD);
}

// Searches for each password as a substring, so one embedded in a longer line is found too. It
// covers the lines logged so far and therefore belongs at the end of a test.
void ExpectNoPasswordLogged(const Server& server) {
    for (const auto& [line, priority] : server.m_window.m_lines) {
        for (const auto& password : kPasswords) {
            EXPECT_EQ(line.find(password), std::string::npos) << line;
        }
    }
}

class ClientSocketTest : public ::testing::Test {
protected:
    // A failed ASSERT in here ends only this helper, not the calling test, but it still marks the
    // test as failed.
    void Connect(Server& server, TestClient& client) {
        ASSERT_TRUE(server.Listen());
        ASSERT_TRUE(server.Connect(client));
    }
};

// The cases run in order over one connection and one user database, so later ones build on earlier
// ones: the valid 508 replaces anna's password, after which the old one is refused and the new one
// accepted.
TEST_F(ClientSocketTest, EveryCredentialRequestInBothOutcomes) {
    Server server;
    TestClient client;
    Connect(server, client);

    struct Case {
        const char* name;
        std::string request;
        std::string reply;
        LogLines lines;
    };
    // Reply ids are written low byte first: 0xDF, 0x05 is 0x05DF, or 1503. Only the cases for 507
    // and 508 end with kSend, because their table entries are answered through SendMessage; the
    // others are written directly. Moving a case across the valid 508 changes its outcome.
    const Case cases[] = {
        {"502 wrong password",
         Request(502, Login("anna", "Falsch-Pw9")),
         Bytes({0xDF, 0x05}),
         {kOnReceive,
          kLoad,
          {"Netz: Ungültige Warnungsprotokoll-Anforderung von 'anna'", 2},
          kStore}},
        {"502 unknown user",
         Request(502, Login("niemand", "Anna-Pw1")),
         Bytes({0xDF, 0x05}),
         {kOnReceive,
          kLoad,
          {"Netz: Ungültige Warnungsprotokoll-Anforderung von 'niemand'", 2},
          kStore}},
        {"502 name differs in case",
         Request(502, Login("Anna", "Anna-Pw1")),
         Bytes({0xDF, 0x05}),
         {kOnReceive,
          kLoad,
          {"Netz: Ungültige Warnungsprotokoll-Anforderung von 'Anna'", 2},
          kStore}},
        {"503 wrong password",
         Request(503, Login("anna", "Falsch-Pw9")),
         Bytes({0xE2, 0x05}),
         {kOnReceive,
          kLoad,
          {"Netz: Ungültiger Versuch eine Remote-Sturm-Warnung auszulösen: 'anna'", 2},
          kStore}},
        {"504 wrong password",
         Request(504, Login("anna", "Falsch-Pw9")),
         Bytes({0xE3, 0x05}),
         {kOnReceive,
          kLoad,
          {"Netz: Ungültiger Versuch eine Remote-Glatteis-Warnung auszulösen: 'anna'", 2},
          kStore}},
        {"507 wrong password",
         Request(507, Login("anna", "Falsch-Pw9")),
         Bytes({0xEA, 0x05}),
         {kOnReceive,
          kLoad,
          {"Netz: Client-Request zum Passwortändern ist ungültig: 'anna'", 2},
          kStore,
          kSend}},
        {"508 wrong password",
         Request(508, Login("anna", "Falsch-Pw9"), "Anna-Neu2"),
         Bytes({0xE8, 0x05}),
         {kOnReceive,
          kLoad,
          {"Netz: Remote-Client-Passwortänderung nicht möglich: 'anna'", 2},
          kStore,
          kSend}},
        {"502 valid, empty log",
         Request(502, Login("anna", "Anna-Pw1")),
         Bytes({0xDE, 0x05, 0, 0, 0, 0}),
         {kOnReceive, kLoad, {"Netz: Warnungsprotokoll-Anforderung von: anna", 0}, kStore}},
        // A user without administrator rights may raise warnings.
        {"503 valid",
         Request(503, Login("anna", "Anna-Pw1")),
         Bytes({0xE0, 0x05}),
         {kOnReceive, kLoad, {"Netz: Remote-Sturm-Warnung ausgelöst von: anna", 0}, kStore}},
        {"504 valid",
         Request(504, Login("anna", "Anna-Pw1")),
         Bytes({0xE1, 0x05}),
         {kOnReceive, kLoad, {"Netz: Remote-Glatteis-Warnung ausgelöst von: anna", 0}, kStore}},
        {"507 valid",
         Request(507, Login("anna", "Anna-Pw1")),
         Bytes({0xE9, 0x05}),
         {kOnReceive,
          kLoad,
          {"Netz: Client-Request zum Passwortändern in Ordnung: anna", 0},
          kStore,
          kSend}},
        {"508 valid",
         Request(508, Login("anna", "Anna-Pw1"), "Anna-Neu2"),
         Bytes({0xE7, 0x05}),
         {kOnReceive,
          kLoad,
          {"Netz: Remote-Client-Passwortänderung: anna", 0},
          {"Benutzer geändert: anna", 0},
          kStore,
          kSend}},
        {"503 with the replaced password",
         Request(503, Login("anna", "Anna-Pw1")),
         Bytes({0xE2, 0x05}),
         {kOnReceive,
          kLoad,
          {"Netz: Ungültiger Versuch eine Remote-Sturm-Warnung auszulösen: 'anna'", 2},
          kStore}},
        {"503 with the new password",
         Request(503, Login("anna", "Anna-Neu2")),
         Bytes({0xE0, 0x05}),
         {kOnReceive, kLoad, {"Netz: Remote-Sturm-Warnung ausgelöst von: anna", 0}, kStore}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Long enough apart that the failures before lock nothing.
        server.Advance(std::chrono::hours(1));
        // A new mark for each case limits the comparison to that case's lines. Comparing whole
        // lists also catches an extra line or a changed order.
        const std::size_t mark = server.m_window.Mark();
        client.Send(c.request);
        EXPECT_EQ(client.Take(c.reply.size()), c.reply);
        EXPECT_EQ(server.m_window.Since(mark), c.lines);
    }

    // The accepted warnings are stored under the requesting user's name.
    const auto list = server.m_core.GetLogManager().GetWarnings();
    ASSERT_NE(list, nullptr);
    const auto* warnings = &list->entries;
    // Three requests were accepted as warnings: 503, 504 and the 503 with the new password. The
    // refused ones must have left no entry.
    ASSERT_EQ(warnings->size(), 3u);
    // A 503 is stored as type 2 and a 504 as type 1, in the order in which the cases raised them.
    const std::int16_t types[] = {2, 1, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*warnings)[i].GetTyp(), types[i]);
        EXPECT_EQ((*warnings)[i].GetUser(), "anna");
        EXPECT_FALSE((*warnings)[i].GetTimestamp().empty());
    }

    // The warnings log goes out whole, oldest first.
    CNetMessage expected(NETMSG_WARNINGS_PROTOCOL);
    // The expected reply comes from the same encoder that the server uses, so the check on its
    // first six bytes ties it to literal values: id 1502, then the count 3 as four bytes, low byte
    // first.
    expected.AddWarnings(*warnings);
    const std::string expectedBytes = test::Encoded(expected);
    EXPECT_EQ(expectedBytes.substr(0, 6), Bytes({0xDE, 0x05, 3, 0, 0, 0}));
    client.Send(Request(502, Login("anna", "Anna-Neu2")));
    EXPECT_EQ(client.Take(expectedBytes.size()), expectedBytes);

    EXPECT_FALSE(Valid(server, "anna", "Anna-Pw1"));
    EXPECT_TRUE(Valid(server, "anna", "Anna-Neu2"));
    ExpectNoPasswordLogged(server);
}

// Both value requests must return the same 67 bytes; only the event line in the log tells the
// automatic one from the manual one.
TEST_F(ClientSocketTest, ValueRequestsAnswerWithTheCurrentValues) {
    Server server;
    // The reader's 2.75 comes back as 2 in the expected data below: that value travels as a single
    // whole byte and is cut off, where rounding would give 3.
    server.SetReaderValues(23.5f, 45.0f, 2.75f, 12.25f, 1013.5f, 61.5f, 7);
    // One stored row: minima and maxima of the last 24 hours are its values.
    ASSERT_EQ(server.m_core.AutoProcessData(), 0);
    ASSERT_TRUE(server.m_core.WaitIdle());  // the worker's line that it is stored
    TestClient client;
    Connect(server, client);

    CNetMessage reply(NETMSG_DATA);
    // The five values from 23.5 to 7 appear three times, as current value, minimum and maximum,
    // because a single row is its own minimum and maximum. 45 and 2 have no extremes and appear
    // once.
    reply.SetMeasuredData(CMeasuredData(45.0f, 2, 23.5f, 12.25f, 1013.5f, 61.5f, 7, 23.5f, 12.25f,
                                        1013.5f, 61.5f, 7, 23.5f, 12.25f, 1013.5f, 61.5f, 7));
    const std::string expected = test::Encoded(reply);
    // The size adds up as 2 bytes of id, 4 for the direction, 1 for the fluctuation, and three
    // groups of five 4-byte values: 2 + 4 + 1 + 60 = 67.
    ASSERT_EQ(expected.size(), 67u);

    const struct {
        std::int16_t id;
        const char* line;
    } requests[] = {{500, "Netz: Automatische Messwert-Anforderung"},
                    {501, "Netz: Manuelle Messwert-Anforderung"}};
    for (const auto& r : requests) {
        SCOPED_TRACE(r.id);
        const std::size_t mark = server.m_window.Mark();
        client.Send(Request(r.id));
        EXPECT_EQ(client.Take(67), expected);
        // The list pins the order: the values are gathered first, then stored into the message,
        // and the line about sending comes last because ReplyCurrentData writes it after a
        // successful Write.
        const LogLines lines = {kOnReceive,
                                kLoad,
                                {r.line, 0},
                                {"GetCurrentData gestartet...", 4},
                                {"Begin Min/Max-Berechnung...", 4},
                                {"Ende Min/Max-Berechnung...", 4},
                                kStore,
                                kMeasuredStore,
                                {"Daten wurden verschickt", 4}};
        EXPECT_EQ(server.m_window.Since(mark), lines);
    }
}

// The user database still works in this setup, so credentials are checked as usual and only the
// values and the warnings log are lacking.
TEST_F(ClientSocketTest, WithoutValuesOrWarningsLogTheRepliesCarryNone) {
    Server server(Server::Databases::ValuesAndLogMissing);
    TestClient client;
    Connect(server, client);

    // These lines are shared by 500 and 501; with() puts each request's own opening lines in front
    // of them.
    const LogLines noData = {{"GetCurrentData gestartet...", 4},
                             {"Messwert-Tabelle nicht geöffnet!", 2},
                             kStore,
                             {"Keine Daten zum Verschicken, NoData-Msg verschickt", 4}};
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
        LogLines lines;
    };
    auto with = [](LogLines head, const LogLines& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The 502 is accepted with a count of 0 instead of being refused, and the 503 is accepted
    // although its warning cannot be stored: a client cannot tell either from a normal acceptance.
    const Case cases[] = {
        {"500", Request(500), Bytes({0xEB, 0x05}),
         with({kOnReceive, kLoad, {"Netz: Automatische Messwert-Anforderung", 0}}, noData)},
        {"501", Request(501), Bytes({0xEB, 0x05}),
         with({kOnReceive, kLoad, {"Netz: Manuelle Messwert-Anforderung", 0}}, noData)},
        {"502 with the warnings log unreadable",
         Request(502, Login("anna", "Anna-Pw1")),
         Bytes({0xDE, 0x05, 0, 0, 0, 0}),
         {kOnReceive, kLoad, {"Netz: Warnungsprotokoll-Anforderung von: anna", 0}, kStore}},
        {"503 whose warning cannot be stored",
         Request(503, Login("anna", "Anna-Pw1")),
         Bytes({0xE0, 0x05}),
         {kOnReceive, kLoad, {"Netz: Remote-Sturm-Warnung ausgelöst von: anna", 0}, kStore}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t mark = server.m_window.Mark();
        client.Send(c.request);
        EXPECT_EQ(client.Take(c.reply.size()), c.reply);
        EXPECT_EQ(server.m_window.Since(mark), c.lines);
    }
}

// Requests answered at once (500, 501) alternate with ones that wait for a worker's check. The
// replies keep the order of sending only if a request behind a pending check is held back until
// that check is answered.
TEST_F(ClientSocketTest, PipelinedRequestsAreAnsweredInOrder) {
    Server server;
    TestClient client;
    Connect(server, client);

    const std::size_t mark = server.m_window.Mark();
    client.Send(Request(500) + Request(507, Login("anna", "Anna-Pw1")) +
                Request(503, Login("anna", "Falsch-Pw9")) + Request(501) +
                Request(508, Login("Admin", "Admin-Pw1"), "Admin-Neu2"));

    // Only the id of a value reply matters here; the next Take removes the other 65 of its 67
    // bytes, so that the following reply starts at the front.
    EXPECT_EQ(client.Take(2), Bytes({0xDC, 0x05}));
    client.Take(65);
    // Two bare replies in a row: 1513 allows the password change, and 1506 refuses the storm
    // warning that came with a wrong password.
    EXPECT_EQ(client.Take(4), Bytes({0xE9, 0x05, 0xE2, 0x05}));
    EXPECT_EQ(client.Take(2), Bytes({0xDC, 0x05}));
    client.Take(65);
    EXPECT_EQ(client.Take(2), Bytes({0xE7, 0x05}));

    LogLines events;
    int received = 0;
    // Keeps the lines that begin with "Netz: ", since rfind with position 0 matches only at the
    // start. The receive lines are counted separately, and five of them means each request was
    // handled once.
    for (const auto& line : server.m_window.Since(mark)) {
        if (line == kOnReceive) ++received;
        if (line.first.rfind("Netz: ", 0) == 0) events.push_back(line);
    }
    EXPECT_EQ(received, 5);
    const LogLines expected = {
        {"Netz: Automatische Messwert-Anforderung", 0},
        {"Netz: Client-Request zum Passwortändern in Ordnung: anna", 0},
        {"Netz: Ungültiger Versuch eine Remote-Sturm-Warnung auszulösen: 'anna'", 2},
        {"Netz: Manuelle Messwert-Anforderung", 0},
        {"Netz: Remote-Client-Passwortänderung: Admin", 0}};
    EXPECT_EQ(events, expected);
    ExpectNoPasswordLogged(server);
}

// The request carries a login and a text, so the cuts fall inside the id, the strings and their
// lengths. Each incomplete prefix has to be kept without effect until the last byte arrives.
TEST_F(ClientSocketTest, RequestSplitIntoSingleBytesIsHandledOnceComplete) {
    Server server;
    TestClient client;
    Connect(server, client);

    const std::string request = Request(508, Login("anna", "Anna-Pw1"), "Anna-Neu2");
    const std::size_t mark = server.m_window.Mark();
    // The condition i + 1 < size stops before the last byte, which is sent separately below. The
    // short wait runs the event loop between the bytes, so that the server can read them in
    // separate pieces.
    for (std::size_t i = 0; i + 1 < request.size(); ++i) {
        client.Send(request.substr(i, 1));
        QTest::qWait(2);
    }
    // Everything but the last byte has arrived: nothing is handled yet.
    QTest::qWait(50);
    EXPECT_EQ(server.m_window.Since(mark), LogLines{});

    client.Send(request.substr(request.size() - 1));
    EXPECT_EQ(client.Take(2), Bytes({0xE7, 0x05}));
    const LogLines expected = {kOnReceive,
                               kLoad,
                               {"Netz: Remote-Client-Passwortänderung: anna", 0},
                               {"Benutzer geändert: anna", 0},
                               kStore,
                               kSend};
    // Exactly one set of handling lines: the earlier partial reads must not have left a trace or
    // caused the change to run twice.
    EXPECT_EQ(server.m_window.Since(mark), expected);
    EXPECT_TRUE(Valid(server, "anna", "Anna-Neu2"));
}

// 505 and 506 lie among the requests: logged as unknown, not answered.
TEST_F(ClientSocketTest, UnknownRequestIdsAreLoggedAndNotAnswered) {
    Server server;
    TestClient client;
    Connect(server, client);

    const std::size_t mark = server.m_window.Mark();
    // The 507 at the end serves as a marker: if its reply is the first to arrive, the two unknown
    // requests before it were not answered.
    client.Send(Request(505) + Request(506) + Request(507, Login("anna", "Anna-Pw1")));
    EXPECT_EQ(client.Take(2), Bytes({0xE9, 0x05}));
    // An unknown request logs its receipt, its loading and the failure line but no kStore, because
    // no reply is built for it.
    const LogLines expected = {
        kOnReceive, kLoad, {"Unbekannte Daten!! Msg-ID: 505", 2},
        kOnReceive, kLoad, {"Unbekannte Daten!! Msg-ID: 506", 2},
        kOnReceive, kLoad, {"Netz: Client-Request zum Passwortändern in Ordnung: anna", 0},
        kStore,     kSend};
    EXPECT_EQ(server.m_window.Since(mark), expected);

    // Nothing stray follows: the next reply is the next request's.
    client.Send(Request(504, Login("anna", "Falsch-Pw9")));
    EXPECT_EQ(client.Take(2), Bytes({0xE3, 0x05}));
    // The buffer is empty after the two bytes of the refusal, so no late answer to 505 or 506 came
    // along with it.
    EXPECT_EQ(client.m_received, "");
}

// An id that no client sends (a reply, or no message at all) ends the
// connection at its first two bytes, without waiting for a payload.
TEST_F(ClientSocketTest, IdsThatNoClientSendsEndTheConnection) {
    Server server;
    ASSERT_TRUE(server.Listen());
    // Each id is given twice, as the number that the log line prints and as its two bytes, low
    // byte first: 1500 is 0x05DC and goes as DC 05. 509 lies directly above 508, the password
    // change.
    const struct {
        std::int16_t id;
        std::string bytes;
    } cases[] = {
        {1500, Bytes({0xDC, 0x05})}, {1502, Bytes({0xDE, 0x05})}, {1520, Bytes({0xF0, 0x05})},
        {-1, Bytes({0xFF, 0xFF})},   {509, Bytes({0xFD, 0x01})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Each case needs a new client because the server ends the connection. The peer's address
        // is read while the connection still stands, as the expected log line ends with it.
        TestClient client;
        ASSERT_TRUE(server.Connect(client));
        const std::string peer = client.Peer();
        const std::size_t mark = server.m_window.Mark();
        client.Send(c.bytes);
        EXPECT_TRUE(client.WaitClosed());
        const LogLines lines = server.m_window.Since(mark);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(),
                  LogLine("Ungültige Daten vom Client, Verbindung beendet: message id " +
                              std::to_string(c.id) + " is not one a client sends (" + peer + ")",
                          2));
        // The ended connection must also be gone from the server's list; otherwise closed clients
        // would add up from case to case.
        EXPECT_EQ(server.m_clients->Count(), 0u);
    }
}

// Reads the process's resident memory in KiB from Linux's status file. The offset 6 skips
// "VmRSS:"; atol then skips the blanks and stops at the unit. Without such a line the result is
// -1.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// A 1502 header followed by megabytes, from a plain socket that writes as
// fast as the server reads: the server ends the connection at the header
// and holds none of what follows.
TEST_F(ClientSocketTest, AWarningsLogHeaderFollowedByMegabytesIsRefusedAtOnce) {
    Server server;
    ASSERT_TRUE(server.Listen());
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    sockaddr_in local{};
    // The kernel picked the local port on connect, and it has to be asked for because the server's
    // log line names the peer by address and port.
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
    const std::string peer = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    // A server that stopped reading would leave send waiting: it gives up then.
    const timeval patience{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    // On loopback connect can succeed before the server has accepted, so this waits until the
    // client is registered. The memory reading that follows then already includes the connection.
    ASSERT_TRUE(test::WaitUntil([&] { return server.m_clients->Count() == 1; }));

    // 64 MiB is sixteen times the growth allowed at the end, so a server that kept what it
    // received would clearly exceed the limit.
    constexpr std::size_t kFlood = 64u * 1024 * 1024;
    const long before = ResidentKiB();
    // The writer thread sets these three while the test's thread reads them, which is why they are
    // atomic.
    std::atomic<std::size_t> sent{0};
    std::atomic<int> error{0};
    std::atomic<bool> done{false};
    // The sends block, so they run in a thread of their own while the test's thread waits in
    // WaitUntil.
    std::thread writer([&] {
        // The header is id 1502 and a count of 0x000F4240, that is 1,000,000 entries: a plausible
        // start of a long warnings log, with the chunks of 'u' following as its content.
        const std::string header = Bytes({0xDE, 0x05, 0x40, 0x42, 0x0F, 0x00});
        const std::string chunk(64 * 1024, 'u');
        // MSG_NOSIGNAL turns a write to a closed connection into the error EPIPE; without it the
        // SIGPIPE signal would end the whole test process.
        ssize_t n = ::send(fd, header.data(), header.size(), MSG_NOSIGNAL);
        while (n > 0 && sent < kFlood) {
            n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        // errno belongs to the thread, so it has to be copied here, right after the failed send;
        // the test's thread would not see it.
        if (n < 0) error = errno;
        done = true;
    });
    EXPECT_TRUE(test::WaitUntil([&] { return done.load(); }));
    // The join also comes back if the wait above failed, because the send timeout keeps a single
    // send from blocking for good. The thread must have ended before the socket is closed and its
    // results are used.
    writer.join();
    ::close(fd);
    // The server closed the connection: the writer met its end.
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET)
        << "send ended with errno " << error << " after " << sent << " bytes";
    EXPECT_TRUE(server.m_window.Contains(
        "Ungültige Daten vom Client, Verbindung beendet: message id 1502 is not one a client "
        "sends (" +
        peer + ")"));
    // Both readings are in KiB, so the limit of 4 * 1024 below means 4 MiB. The first was taken
    // before the writer started.
    const long grown = ResidentKiB() - before;
    std::printf("[ figures  ] %zu bytes sent before the refusal; resident memory grew by %ld KiB\n",
                sent.load(), grown);
    EXPECT_LT(grown, 4 * 1024);
    EXPECT_EQ(server.m_clients->Count(), 0u);
}

TEST_F(ClientSocketTest, APipelineIsHandledInBatchesWithTheEventLoopRunningBetween) {
    // Without log and value databases a request costs next to nothing, so
    // only the batching can make room for the timer.
    Server server(Server::Databases::ValuesAndLogMissing);
    TestClient client;
    Connect(server, client);

    // Twenty full batches, expressed through the constant so that the test keeps its meaning if
    // the batch size changes.
    constexpr int kRequests = 20 * ClientSocket::kMessagesPerPass;
    const std::size_t mark = server.m_window.Mark();
    // Counts handled requests by their log lines since the mark; the closing 507 logs a different
    // line and is not included.
    const auto handled = [&] {
        int n = 0;
        for (const auto& line : server.m_window.Since(mark)) {
            if (line.first == "Unbekannte Daten!! Msg-ID: 505") ++n;
        }
        return n;
    };
    std::vector<int> atTicks;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { atTicks.push_back(handled()); });
    // An interval of 0 makes the timer fire each time the event loop gets round to it, so every
    // entry in atTicks records how far the server had come when it gave control back.
    ticker.start(0);

    std::string pipeline;
    for (int i = 0; i < kRequests; ++i) pipeline += Request(505);
    // The 507 is the only request here with a reply; receiving it shows that all the 505s before
    // it have been handled.
    pipeline += Request(507, Login("anna", "Anna-Pw1"));
    client.Send(pipeline);  // sent once: the server must not wait for more
    EXPECT_EQ(client.Take(2), Bytes({0xE9, 0x05}));
    ticker.stop();

    EXPECT_EQ(handled(), kRequests);
    // Between two ticks of the timer at most one batch was handled.
    int previous = 0, intermediate = 0;
    for (int n : atTicks) {
        // More than one batch between two ticks would mean that the server went on to the next
        // batch without letting the event loop run the timer.
        EXPECT_LE(n - previous, ClientSocket::kMessagesPerPass);
        if (n > 0 && n < kRequests) ++intermediate;
        previous = n;
    }
    // With 20 batches there are 19 stops at which some but not all requests are done; the stop
    // after the last batch has n equal to kRequests and does not count. So at least 19 ticks must
    // have seen a partial state.
    EXPECT_GE(intermediate, kRequests / ClientSocket::kMessagesPerPass - 1);
}

TEST_F(ClientSocketTest, APeerThatDoesNotReadIsEndedOnceItsOutputPassesTheBound) {
    Server server;
    // A warnings log longer than a reply holds, with long names: each 502
    // answers with the newest kMaxWarningsSent entries, about 8.3 MB, so that
    // a few replies pass the output bound (twice the largest reply).
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(server.m_env.Path("log.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);  // the log worker writes beside it
        // The recursive query counts i from 0 to 39999 and so inserts 40000 rows in one statement,
        // with types alternating between 1 and 2 and a user name of 250 times 'x'.
        const char* fill =
            "INSERT INTO \"Warnings\" (\"Timestamp\", \"Typ\", \"User\") "
            "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 39999) "
            "SELECT '01.02.2024  10:00:00', 1 + i % 2, printf('%.250c', 'x') FROM c";
        EXPECT_EQ(sqlite3_exec(db, fill, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_TRUE(server.Listen());

    // A peer with a tiny receive buffer that never reads.
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(peer, 0);
    // Set before connect so that the small receive window applies from the start; the replies then
    // pile up on the server's side instead of in this peer's kernel buffer.
    const int small = 4096;
    ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::size_t mark = server.m_window.Mark();
    ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(getsockname(peer, reinterpret_cast<sockaddr*>(&local), &length), 0);
    const std::string line = "Netz: Client 127.0.0.1:" + std::to_string(ntohs(local.sin_port)) +
                             " nimmt keine Daten an, Verbindung beendet";

    std::string requests;
    // Twelve replies of about 8.3 MB come to about 100 MB, far past the bound, so the connection
    // must end before the last request is reached.
    constexpr int kRequests = 12;
    for (int i = 0; i < kRequests; ++i) requests += Request(502, Login("anna", "Anna-Pw1"));
    ASSERT_EQ(::write(peer, requests.data(), requests.size()),
              static_cast<ssize_t>(requests.size()));
    const LogLine ended{line, 2};
    // Looks for the line anywhere since the mark, because other lines may have been logged after
    // it by the time this check runs.
    ASSERT_TRUE(test::WaitUntil([&] {
        const LogLines lines = server.m_window.Since(mark);
        return std::find(lines.begin(), lines.end(), ended) != lines.end();
    }));
    EXPECT_EQ(server.m_clients->Count(), 0u);
    // Counts the 502s whose check was accepted. At least two show that one large reply alone does
    // not end the connection; fewer than twelve show that the remaining requests were dropped with
    // it.
    int sent = 0;
    for (const auto& [text, priority] : server.m_window.Since(mark)) {
        if (text == "Netz: Warnungsprotokoll-Anforderung von: anna") ++sent;
    }
    // Ended on a later reply: the first ones were taken whole.
    EXPECT_GE(sent, 2);
    EXPECT_LT(sent, kRequests);
    ::close(peer);

    // A new client still gets its answer, so ending the peer that does not read has not blocked
    // the server for others.
    TestClient next;
    ASSERT_TRUE(server.Connect(next));
    next.Send(Request(507, Login("anna", "Anna-Pw1")));
    EXPECT_EQ(next.Take(2), Bytes({0xE9, 0x05}));
}

// A granted 507 leaves nothing behind on the connection that a 508 could rely on: each 508 carries
// its own login, which goes through the check again.
TEST_F(ClientSocketTest, PasswordChangeWithAWrongPasswordAfterAnAllowedRequestFails) {
    Server server;
    TestClient client;
    Connect(server, client);

    client.Send(Request(507, Login("anna", "Anna-Pw1")));
    EXPECT_EQ(client.Take(2), Bytes({0xE9, 0x05}));
    client.Send(Request(508, Login("anna", "Falsch-Pw9"), "Anna-Neu2"));
    EXPECT_EQ(client.Take(2), Bytes({0xE8, 0x05}));

    EXPECT_TRUE(Valid(server, "anna", "Anna-Pw1"));
    EXPECT_FALSE(Valid(server, "anna", "Anna-Neu2"));
    // The user manager logs this line when it changes a user, so its absence shows that the change
    // was not even carried out.
    EXPECT_FALSE(server.m_window.Contains("Benutzer geändert: anna"));
}

TEST_F(ClientSocketTest, PasswordChangeKeepsTheAccessRights) {
    Server server;
    // anna and Admin exist in the test database already; chef is added so that a third value of
    // the rights is covered as well.
    server.m_core.GetUserManager().AddUser("chef", "Chef-Pw1", 2);
    TestClient client;
    Connect(server, client);

    const struct {
        const char* name;
        const char* oldPassword;
        const char* newPassword;
        int rights;
    } cases[] = {{"anna", "Anna-Pw1", "Anna-Neu2", 0},
                 {"Admin", "Admin-Pw1", "Admin-Neu2", 1},
                 {"chef", "Chef-Pw1", "Chef-Neu2", 2}};
    // All three changes go over the same connection, each with that user's own old password.
    // Rights and both passwords are checked after each change, so a failure points to the user in
    // question.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client.Send(Request(508, Login(c.name, c.oldPassword), c.newPassword));
        EXPECT_EQ(client.Take(2), Bytes({0xE7, 0x05}));
        EXPECT_EQ(server.m_core.GetUserManager().GetAccessRights(c.name), c.rights);
        EXPECT_TRUE(Valid(server, c.name, c.newPassword));
        EXPECT_FALSE(Valid(server, c.name, c.oldPassword));
    }
    EXPECT_TRUE(server.m_core.GetUserManager().CheckUser("Admin", "Admin-Neu2",
                                                         CHECK_ADMINRIGHTS | CHECK_PASSWORD));
    ExpectNoPasswordLogged(server);
}

TEST_F(ClientSocketTest, ADatabaseFailureIsLoggedRefusedAndTheNextRequestServed) {
    // The user database gives up quickly on a lock held elsewhere.
    Server server(Server::Databases::Working, "Timeout=100;");
    server.m_core.GetUserManager().SetRetryInterval(std::chrono::milliseconds(0));
    TestClient client;
    Connect(server, client);

    const std::size_t mark = server.m_window.Mark();
    {
        // Only writes are locked out, so the password check, which reads, still succeeds and the
        // failure falls into the second step, the storing of the new password.
        test::SqliteLock lock(server.m_env.Path("user.db"), test::SqliteLock::Hold::Writes);
        ASSERT_TRUE(lock.Locked());
        // Both requests are sent together while the lock is held: the refused 508 must neither end
        // the connection nor keep the 507 behind it from being served.
        client.Send(Request(508, Login("anna", "Anna-Pw1"), "Anna-Neu2") +
                    Request(507, Login("anna", "Anna-Pw1")));
        // The change could not be written: refused; the next request is served.
        EXPECT_EQ(client.Take(4), Bytes({0xE8, 0x05, 0xE9, 0x05}));
    }
    const LogLines lines = server.m_window.Since(mark);
    ASSERT_GE(lines.size(), 4u);
    // Index 2 follows the receive and load lines. The accepted line is there although the client
    // was refused, because OnChecked logs it after the check and before the change is tried.
    EXPECT_EQ(lines[2], LogLine("Netz: Remote-Client-Passwortänderung: anna", 0));
    // Only the beginning is compared, since the rest is the database's own error text.
    EXPECT_EQ(lines[3].first.rfind("ClientSocket::OnReceive : DB-Exception: \"", 0), 0u)
        << lines[3].first;
    EXPECT_EQ(lines[3].second, 2);
    EXPECT_TRUE(Valid(server, "anna", "Anna-Pw1"));
    // The client is still connected: a database failure costs the request, not the connection.
    EXPECT_EQ(server.m_clients->Count(), 1u);
    ExpectNoPasswordLogged(server);
}

TEST_F(ClientSocketTest, BytesThatCanNeverFormAMessageEndTheConnection) {
    Server server;
    TestClient client;
    Connect(server, client);

    const std::string peer = client.Peer();
    const std::size_t mark = server.m_window.Mark();
    // A served request, then a 502 whose user name claims 65537 characters.
    client.Send(Request(507, Login("anna", "Anna-Pw1")) +
                Bytes({0xF6, 0x01, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x01, 0x00}));
    // The valid request sent in the same write is still answered before the bad bytes behind it
    // end the connection.
    EXPECT_EQ(client.Take(2), Bytes({0xE9, 0x05}));
    EXPECT_TRUE(client.WaitClosed());

    const LogLines lines = server.m_window.Since(mark);
    ASSERT_FALSE(lines.empty());
    const std::string prefix = "Ungültige Daten vom Client, Verbindung beendet: ";
    const std::string suffix = " (" + peer + ")";
    const std::string& last = lines.back().first;
    // The line is checked by its beginning and its end. The reason in between is not pinned to a
    // wording, but the length check on the next line requires it not to be empty.
    EXPECT_EQ(last.rfind(prefix, 0), 0u) << last;
    EXPECT_GT(last.size(), prefix.size() + suffix.size());
    EXPECT_EQ(last.substr(last.size() - suffix.size()), suffix);
    EXPECT_EQ(lines.back().second, 2);
    EXPECT_EQ(server.m_clients->Count(), 0u);

    // The server serves the next client.
    TestClient next;
    ASSERT_TRUE(server.Connect(next));
    next.Send(Request(503, Login("anna", "Anna-Pw1")));
    EXPECT_EQ(next.Take(2), Bytes({0xE0, 0x05}));
}

// This message is pushed by the server without a request, so the log shows only storing and
// sending, with no receive or load line in front.
TEST_F(ClientSocketTest, SendMessageWritesAndTraces) {
    Server server;
    TestClient client;
    Connect(server, client);

    const std::size_t mark = server.m_window.Mark();
    CNetMessage push(NETMSG_BLACK_ICE_WARNING);
    server.m_clients->SendMessage(push);
    EXPECT_EQ(client.Take(2), Bytes({0xE1, 0x05}));
    EXPECT_EQ(server.m_window.Since(mark), (LogLines{kStore, kSend}));
}

}  // namespace
}  // namespace ostrel
