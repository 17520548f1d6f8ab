// The warnings log (502) over real TCP on loopback, against the real
// server managers, whose log database is a SQLite file or a fresh PostgreSQL
// database, with the number of entries a reply holds lowered so that the
// fixture stays small: a longer log goes out as its newest entries, oldest
// first, with the log line of the cut; the counts (1521) go before it only
// on a connection that has sent a 520.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/net_message.h"
#include "server/network/client_socket.h"
#include "server/network/network_test_support.h"
#include "server/storage/log_test_support.h"
#include "tests/support/database_fixture.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/pg_database.h"

namespace ostrel {
namespace {

using test::Backend;
using test::Bytes;
using test::LogLine;
using test::Request;
using test::Server;
using test::ServerOptions;
using test::TestClient;

constexpr std::size_t kLimit = 5;

CUserLoginData Login(const std::string& name, const std::string& password) {
    return CUserLoginData(name, password);
}

std::vector<CLogWarningData> LogRows(int count) {
    std::vector<CLogWarningData> rows;
    for (int i = 0; i < count; ++i) {
        rows.emplace_back(
            std::to_string(10 + i) + ".03.2024  0" + std::to_string(i % 10) + ":15:00",
            i % 3 == 0 ? BlackIce : Storm, "Nutzer " + std::to_string(i));
    }
    return rows;
}

std::string WarningsReply(const std::vector<CLogWarningData>& entries) {
    CNetMessage reply(NETMSG_WARNINGS_PROTOCOL);
    reply.AddWarnings(entries);
    return test::Encoded(reply);
}

std::string CutCounts(std::uint32_t sent, std::uint32_t total) {
    CNetMessage cut(NETMSG_WARNINGS_PROTOCOL_CUT);
    cut.SetWarningsCut({sent, total});
    return test::Encoded(cut);
}

class WarningsRequestTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            m_postgres = test::FreshPostgresDatabase();
            if (m_postgres.empty()) GTEST_SKIP() << "no PostgreSQL test server";
        }
    }

    // A server whose warnings log (a fresh one) holds rows and whose replies
    // hold at most kLimit entries.
    std::unique_ptr<Server> Start(const std::vector<CLogWarningData>& rows) {
        ServerOptions options;
        ++m_logs;
        options.logDB =
            m_postgres.empty()
                ? test::SqliteConnect(m_env.Path("log" + std::to_string(m_logs) + ".db"))
                : test::FreshPostgresDatabase();
        test::AppendWarningRows(options.logDB, rows);
        auto server = std::make_unique<Server>(options);
        server->m_core.GetLogManager().SetWarningsLimit(kLimit);
        EXPECT_TRUE(server->Listen());
        return server;
    }

    std::string m_postgres;  // "" for SQLite
    test::TempEnv m_env;
    int m_logs = 0;
};

INSTANTIATE_TEST_SUITE_P(Backends, WarningsRequestTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), test::BackendName);

TEST_P(WarningsRequestTest, ALongLogGoesOutAsItsNewestEntriesAndOnlyAClientOfOursGetsTheCounts) {
    const struct {
        const char* name;
        int rows;
        bool historyAsked;  // this connection sent a 520 before its 502
        bool otherAsked;    // another connection sent one
    } cases[] = {
        {"cut, 520 sent", 8, true, false},
        {"cut, no 520", 8, false, false},
        {"cut, 520 on another connection only", 8, false, true},
        {"cut by one entry, 520 sent", 6, true, false},
        {"exactly the limit, 520 sent", 5, true, false},
        {"short log, 520 sent", 3, true, false},
        {"short log, no 520", 3, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CLogWarningData> rows = LogRows(c.rows);
        const std::unique_ptr<Server> server = Start(rows);
        TestClient client;
        TestClient other;
        ASSERT_TRUE(server->Connect(client));
        ASSERT_TRUE(server->Connect(other));
        // An empty [Daten]: the 1520 carries count 0.
        const std::string noHistory = Bytes({0xF0, 0x05, 0, 0, 0, 0});
        if (c.otherAsked) {
            other.Send(Request(NETMSG_HISTORY_REQUEST));
            ASSERT_EQ(other.Take(noHistory.size()), noHistory);
        }
        if (c.historyAsked) {
            client.Send(Request(NETMSG_HISTORY_REQUEST));
            ASSERT_EQ(client.Take(noHistory.size()), noHistory);
        }
        const std::size_t mark = server->m_window.Mark();

        client.Send(Request(NETMSG_WARNINGS_PROTOCOL_REQUEST, Login("anna", "Anna-Pw1")));

        const std::size_t sent = std::min<std::size_t>(rows.size(), kLimit);
        const bool cut = sent < rows.size();
        std::string expected = WarningsReply(
            std::vector<CLogWarningData>(rows.end() - static_cast<long>(sent), rows.end()));
        if (cut && c.historyAsked) {
            expected = CutCounts(static_cast<std::uint32_t>(sent),
                                 static_cast<std::uint32_t>(rows.size())) +
                       expected;
        }
        EXPECT_EQ(client.Take(expected.size()), expected);
        // Nothing else came: the next reply is that of a value request.
        client.Send(Request(NETMSG_AUTO_DATA_REQUEST));
        EXPECT_EQ(client.Take(2), Bytes({0xDC, 0x05}));
        const LogLine cutLine{"Warnungsprotokoll gekürzt: " + std::to_string(sent) + " von " +
                                  std::to_string(rows.size()) + " Einträgen verschickt",
                              0};
        const test::LogLines lines = server->m_window.Since(mark);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), cutLine), cut ? 1 : 0);
    }
}

// A client on a slow link: the largest reply the server sends still waits in
// the server when a push is due, and the connection stays; the client then
// gets the whole reply and the push behind it.
TEST(WarningsReplyOnASlowLink, APushDueWhileTheLargestReplyWaitsKeepsTheConnection) {
    test::TempEnv env;
    ServerOptions options;
    options.logDB = test::SqliteConnect(env.Path("log.db"));
    test::AppendWarningRows(options.logDB, {});  // makes the table
    constexpr int kRows = static_cast<int>(CNetMessage::kMaxWarningsSent) + 100;
    {
        // Every entry as wide as an entry can be.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(env.Path("log.db").c_str(), &db), SQLITE_OK);
        const std::string fill =
            "INSERT INTO \"Warnings\" (\"Timestamp\", \"Typ\", \"User\") "
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
            std::to_string(kRows) +
            ") SELECT printf('%.255c', 't'), 2, printf('%.255c', 'u') FROM c";
        EXPECT_EQ(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    Server server(options);
    ASSERT_TRUE(server.Listen());
    const std::size_t largest =
        2 + 4 + CNetMessage::kMaxWarningsSent * CNetMessage::kMaxWarningEntryBytes;
    ASSERT_LE(largest, CNetMessage::kMaxWarningsReplyBytes);

    // A peer that takes little at a time and does not read for now.
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(peer, 0);
    const int small = 4096;
    ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::size_t mark = server.m_window.Mark();
    ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return server.m_clients->Count() == 1; }));
    const std::string request = Request(502, Login("anna", "Anna-Pw1"));
    ASSERT_EQ(::write(peer, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    const LogLine cutLine{
        "Warnungsprotokoll gekürzt: " + std::to_string(CNetMessage::kMaxWarningsSent) + " von " +
            std::to_string(kRows) + " Einträgen verschickt",
        0};
    ASSERT_TRUE(test::WaitUntil([&] { return server.m_window.Contains(cutLine.first, mark); }));

    // The reply is written: the push comes while most of it waits.
    CNetMessage push(NETMSG_BLACK_ICE_WARNING);
    server.m_clients->SendMessage(push);
    EXPECT_EQ(server.m_clients->Count(), 1u);

    // Now it reads, faster.
    std::string received;
    const int large = 1024 * 1024;
    EXPECT_EQ(setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &large, sizeof large), 0);
    ASSERT_EQ(fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) | O_NONBLOCK), 0);
    bool closed = false;
    test::WaitUntil(
        [&] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(peer, buffer, sizeof buffer);
                closed = n == 0;
                if (n <= 0) break;
                received.append(buffer, static_cast<std::size_t>(n));
            }
            return closed || received.size() >= largest + 2;
        },
        60000);
    EXPECT_FALSE(closed);
    ::close(peer);
    ASSERT_EQ(received.size(), largest + 2);
    EXPECT_EQ(received.substr(0, 6), Bytes({0xDE, 0x05, 0x9C, 0x76, 0, 0}));
    EXPECT_EQ(received.substr(largest), Bytes({0xE1, 0x05}));
    for (const auto& [text, priority] : server.m_window.Since(mark)) {
        EXPECT_EQ(text.find("nimmt keine Daten an"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace ostrel
