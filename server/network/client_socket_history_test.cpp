// The history request (520) over real TCP on loopback, against the real
// server managers, whose measured-value database is a SQLite file or a fresh
// PostgreSQL database: the rows of the last 24 hours oldest first, at most
// the newest 2,000, the log lines, and count 0 when the rows cannot be read.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/database.h"
#include "server/measurement/measured_row.h"
#include "server/measurement/mesured_data_tab.h"
#include "server/network/client_socket.h"
#include "server/network/network_test_support.h"
#include "tests/support/database_fixture.h"
#include "tests/support/pg_database.h"

namespace ostrel {
namespace {

using test::Backend;
using test::Bytes;
using test::LogLine;
using test::LogLines;
using test::Request;
using test::Server;
using test::ServerOptions;
using test::TestClient;

// Every history request logs these three lines first and the two of kTail last. The tests compare
// the whole log since a mark, so one extra, missing or reordered line fails them.
const LogLines kHead = {{"ClientSocket::OnReceive...", 4},
                        {"CNetMessage::Serialize : load", 4},
                        {"Netz: Verlaufs-Anforderung", 0}};
const LogLines kTail = {{"CNetMessage::Serialize : store", 4}, {"Verlauf wurde verschickt", 4}};

// Lines that a case adds go between head and tail; an empty middle stands for a plain successful
// request.
LogLines Lines(const LogLines& middle) {
    LogLines lines = kHead;
    lines.insert(lines.end(), middle.begin(), middle.end());
    lines.insert(lines.end(), kTail.begin(), kTail.end());
    return lines;
}

// Writes the rows through the same table class the tests include from the server, on a connection
// of its own that is closed again before returning.
void InsertRows(const std::string& wertDB, const std::vector<MeasuredRow>& rows) {
    CDatabase db;
    db.OpenEx(wertDB);
    if (wertDB.find("SQLite") != std::string::npos) db.ExecuteSQL("PRAGMA synchronous = OFF");
    CMesuredDataTab set(&db);
    set.Open();
    for (const MeasuredRow& row : rows) {
        set.AddNew();
        set.SetRow(row);
        set.Update();
    }
    set.Close();
    db.Close();
}

// Builds the expected bytes with the program's own encoder, so an encoding mistake would show on
// both sides. The tests therefore also check size and header against numbers written by hand.
std::string HistoryReply(const std::vector<MeasuredRow>& rows) {
    std::vector<CHistoryEntry> entries;
    for (const MeasuredRow& row : rows) entries.push_back(ToHistoryEntry(row));
    CNetMessage reply(NETMSG_HISTORY);
    reply.SetHistory(entries);
    return test::Encoded(reply);
}

class HistoryRequestTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so Start never sees an empty
        // m_postgres in a PostgreSQL run.
        if (GetParam() == Backend::Postgres) {
            m_postgres = test::FreshPostgresDatabase();
            if (m_postgres.empty()) GTEST_SKIP() << "no PostgreSQL test server";
        }
    }

    // A server on [Daten] holding rows, with a client connected.
    void Start(const std::vector<MeasuredRow>& rows) {
        ServerOptions options;
        options.wertDB = m_postgres;
        // The lambda holds rows by reference, so it may only be called while Start is running.
        options.beforeOpen = [&](const std::string& wertDB) { InsertRows(wertDB, rows); };
        m_server = std::make_unique<Server>(options);
        ASSERT_TRUE(m_server->Listen());
        ASSERT_TRUE(m_server->Connect(m_client));
    }

    std::string m_postgres;  // "" for SQLite
    // Taken once per test, so that row ages and expected replies share one reference time.
    std::int64_t m_now = static_cast<std::int64_t>(std::time(nullptr));
    std::unique_ptr<Server> m_server;
    // Declared after m_server and so destroyed before it.
    TestClient m_client;
};

INSTANTIATE_TEST_SUITE_P(Backends, HistoryRequestTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), test::BackendName);

TEST_P(HistoryRequestTest, AnswersWithTheRowsOfTheLastDayOldestFirst) {
    // A day is 86,400 s: the first row is 3,600 s too old and the second 6,400 s inside, so a slow
    // run does not move either across the limit. The values are multiples of 0.25, which a float
    // holds exactly, as the byte comparison needs.
    const std::vector<MeasuredRow> rows = {
        {m_now - 90000, 1.0f, 1.0f, 1001.0f, 41.0f, 1, 10.0f, 1},  // older than a day
        {m_now - 80000, 2.5f, -3.5f, 1002.25f, 42.0f, -2, 90.0f, 2},
        {m_now - 3600, 30.0f, 4.0f, 990.5f, 97.5f, 12, 180.0f, 3},
        {m_now - 60, 0.0f, -12.25f, 1040.0f, 5.0f, 0, 359.0f, 0},
    };
    Start(rows);

    const std::string expected = HistoryReply({rows[1], rows[2], rows[3]});
    // Two bytes of id, four of count and 29 per row make 93. The id is little-endian: F0 05 is
    // 0x05F0, or 1520.
    ASSERT_EQ(expected.size(), 2u + 4u + 3u * 29u);
    EXPECT_EQ(expected.substr(0, 6), Bytes({0xF0, 0x05, 3, 0, 0, 0}));
    const std::size_t mark = m_server->m_window.Mark();
    m_client.Send(Request(NETMSG_HISTORY_REQUEST));
    EXPECT_EQ(m_client.Take(expected.size()), expected);
    EXPECT_EQ(m_server->m_window.Since(mark), Lines({}));
}

TEST_P(HistoryRequestTest, SendsAtMostTheNewest2000Rows) {
    std::vector<MeasuredRow> rows = {{m_now - 90000, 1.0f, 1.0f, 1000.0f, 50.0f, 1, 0.0f, 0}};
    // The oldest of these 2,005 rows is 30 * 2004 = 60,120 s old, well within the day, so only the
    // limit on the count can drop any of them.
    for (int i = 0; i < 2005; ++i) {
        rows.push_back({m_now - 30 * (2004 - i), static_cast<float>(i % 100),
                        static_cast<float>(i % 40) - 20.0f, 1000.0f + static_cast<float>(i % 7),
                        50.0f, i - 1000, static_cast<float>(i % 360),
                        static_cast<std::uint8_t>(i % 4)});
    }
    Start(rows);

    // Index 0 is the row older than a day and indexes 1 to 5 are the five surplus rows, which
    // leaves 2,006 - 6 = 2,000. In the header D0 07 is 0x07D0, the same number.
    const std::string expected =
        HistoryReply(std::vector<MeasuredRow>(rows.begin() + 6, rows.end()));
    ASSERT_EQ(expected.size(), 2u + 4u + 2000u * 29u);
    EXPECT_EQ(expected.substr(0, 6), Bytes({0xF0, 0x05, 0xD0, 0x07, 0, 0}));
    // Both requests go out in one write; a stray or missing byte in the first reply would shift
    // the second and fail its comparison.
    m_client.Send(Request(NETMSG_HISTORY_REQUEST) + Request(NETMSG_HISTORY_REQUEST));
    EXPECT_EQ(m_client.Take(expected.size()), expected);
    EXPECT_EQ(m_client.Take(expected.size()), expected);
}

TEST_P(HistoryRequestTest, RowsThatCannotBeReadAnswerWithCountZero) {
    // The measured-value database cannot be opened: no table to read.
    ServerOptions options;
    // SQLite creates a missing file but not a missing directory, so this path cannot be opened;
    // for PostgreSQL the server is reachable but the database name does not exist.
    options.wertDB = GetParam() == Backend::Postgres
                         ? test::WithDatabase(m_postgres, "ostrel_no_such_database")
                         : "DRIVER=SQLite3;Database=/nonexistent/ostrel/werte.db;";
    m_server = std::make_unique<Server>(options);
    ASSERT_TRUE(m_server->Listen());
    ASSERT_TRUE(m_server->Connect(m_client));

    const std::size_t mark = m_server->m_window.Mark();
    m_client.Send(Request(NETMSG_HISTORY_REQUEST));
    EXPECT_EQ(m_client.Take(6), Bytes({0xF0, 0x05, 0, 0, 0, 0}));
    // The failure adds one line at priority 2, and the closing lines still follow because the
    // empty reply is sent like a full one.
    EXPECT_EQ(m_server->m_window.Since(mark), Lines({{"Messwert-Tabelle nicht geöffnet!", 2}}));

    // The connection goes on.
    m_client.Send(Request(507, CUserLoginData("anna", "Anna-Pw1")));
    // E9 05 is 1513; arriving as the next two bytes, it shows that nothing followed the empty
    // history.
    EXPECT_EQ(m_client.Take(2), Bytes({0xE9, 0x05}));
}

}  // namespace
}  // namespace ostrel
