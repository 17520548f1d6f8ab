// Every log line and warning is stored exactly once, whatever the
// connection does: equal lines around a dropped connection, a commit whose
// answer is lost (through a relay that holds the answer back) followed by an
// outage, and a PostgreSQL role that may not create the marker table.
// Nothing here stops the test server: each test cuts only its own
// database's connections.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/odbc_connect_string.h"
#include "server/storage/batch_marker.h"
#include "server/storage/log_manager.h"
#include "server/storage/log_test_support.h"
#include "tests/support/database_outage.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/pg_database.h"
#include "tests/support/pg_freeze.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::ReadLogRows;
using test::ReadWarningRows;
using test::RecordingContext;
using Messages = std::vector<std::string>;

// Two lines logged within one second look alike in every column.
constexpr const char* kSecond = "17.12.2026  10:00:00";

Messages StoredMessages(const std::string& connect) {
    Messages messages;
    for (const auto& row : ReadLogRows(connect)) messages.push_back(row.message);
    return messages;
}

Messages StoredWarningUsers(const std::string& connect) {
    Messages users;
    for (const auto& row : ReadWarningRows(connect)) users.push_back(row.GetUser());
    return users;
}

// Ends every other connection to the database of connect, as an
// administrator's pg_terminate_backend or a server restart does.
void TerminateBackends(const std::string& connect) {
    ASSERT_NE(test::PsqlQuery(connect,
                              "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                              "WHERE datname = current_database() AND pid <> pg_backend_pid()"),
              "");
}

// The manager's reconnects are not spaced out, so each attempt meets the
// relay.
class ReconnectAtOnce {
public:
    ReconnectAtOnce() { CDatabase::SetReconnectInterval(0ms); }
    ~ReconnectAtOnce() { CDatabase::SetReconnectInterval(m_saved); }

private:
    std::chrono::milliseconds m_saved = CDatabase::GetReconnectInterval();
};

enum class Backend { Sqlite, Postgres };

class EqualLinesTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Sqlite) {
            m_connect = test::SqliteConnect(m_env.Path("LogDB.db")) + "Timeout=100;";
        } else {
            m_connect = test::FreshPostgresDatabase();
            if (m_connect.empty()) GTEST_SKIP() << "no PostgreSQL test server";
        }
        m_context = std::make_unique<RecordingContext>(m_connect);
        m_manager = std::make_unique<CLogManager>(*m_context);
        m_manager->Open();
        m_manager->SetRetryInterval(50ms);
        ASSERT_TRUE(m_manager->WaitIdle());
    }

    test::TempEnv m_env;
    MessageBoxRecorder m_boxes;
    ReconnectAtOnce m_reconnect;
    std::string m_connect;
    std::unique_ptr<RecordingContext> m_context;
    std::unique_ptr<CLogManager> m_manager;
};

INSTANTIATE_TEST_SUITE_P(Backends, EqualLinesTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
                         });

// The same two lines again after the log connection was cut (PostgreSQL) or
// the file was held (SQLite): they wait, and are written, not taken for the
// equal rows already stored.
TEST_P(EqualLinesTest, EqualLinesAfterAFailureAreStoredAgain) {
    const auto logBoth = [&] {
        m_manager->LogStamped("GetCurrentData gestartet...", kSecond, kLogTrace);
        m_manager->LogStamped("Keine Warnungen festgestellt", kSecond, kLogTrace);
    };
    logBoth();
    ASSERT_TRUE(m_manager->WaitIdle());

    std::unique_ptr<test::DatabaseOutage> held;
    if (GetParam() == Backend::Postgres) {
        TerminateBackends(m_connect);
    } else {
        held = std::make_unique<test::DatabaseOutage>(m_env.Path("LogDB.db"));
        held->Begin();
    }
    logBoth();
    ASSERT_TRUE(test::WaitUntil([&] { return !m_boxes.Boxes().empty(); }));
    held.reset();
    ASSERT_TRUE(test::WaitUntil([&] { return m_manager->PendingCount() == 0; }));
    ASSERT_TRUE(m_manager->WaitIdle());

    EXPECT_EQ(StoredMessages(m_connect),
              (Messages{"GetCurrentData gestartet...", "Keine Warnungen festgestellt",
                        "GetCurrentData gestartet...", "Keine Warnungen festgestellt",
                        "Protokollzeilen nachträglich gespeichert: 2"}));
}

// A manager on a fresh PostgreSQL database whose connection runs through a
// relay that can hold back a commit's answer and refuse connections.
class LostCommitTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_connect = test::FreshPostgresDatabase();
        if (m_connect.empty()) GTEST_SKIP() << "no PostgreSQL test server";
        m_relay = std::make_unique<test::TcpRelay>(test::TcpRelay::PortOf(m_connect));
    }

    void OpenManager(const std::string& connect) {
        m_context = std::make_unique<RecordingContext>(m_relay->Through(connect));
        m_manager = std::make_unique<CLogManager>(*m_context);
        m_manager->Open();
        // After the first failure nothing is tried until the test says so.
        m_manager->SetRetryInterval(std::chrono::hours(1));
        ASSERT_TRUE(m_manager->WaitIdle());
    }

    // What the test logged before is stored; what it logs now is the batch
    // whose commit answer the relay holds back, then the server is away
    // while more comes (more()); then it is back.
    void LoseCommitThenOutage(const std::function<void()>& batch,
                              const std::function<void()>& more) {
        ASSERT_TRUE(m_manager->WaitIdle());
        const int lostBefore = m_relay->LostAnswers();
        const std::size_t boxesBefore = m_boxes.Boxes().size();
        m_relay->LoseNextCommitAnswer();
        batch();
        m_manager->WaitIdle(0ms);  // hands the batch over at once
        ASSERT_TRUE(test::WaitUntil([&] { return m_relay->LostAnswers() > lostBefore; }));
        ASSERT_TRUE(test::WaitUntil([&] { return m_boxes.Boxes().size() > boxesBefore; }));

        m_relay->Refuse(true);
        more();
        const int refusedBefore = m_relay->Refused();
        m_manager->SetRetryInterval(20ms);
        // Two attempts met the outage (the second began after the first ended).
        ASSERT_TRUE(test::WaitUntil([&] { return m_relay->Refused() >= refusedBefore + 2; }));
        m_relay->Refuse(false);
        ASSERT_TRUE(test::WaitUntil([&] { return m_manager->PendingCount() == 0; }));
        ASSERT_TRUE(m_manager->WaitIdle());
        m_manager->SetRetryInterval(std::chrono::hours(1));
    }

    MessageBoxRecorder m_boxes;
    ReconnectAtOnce m_reconnect;
    std::string m_connect;
    std::unique_ptr<test::TcpRelay> m_relay;
    std::unique_ptr<RecordingContext> m_context;
    std::unique_ptr<CLogManager> m_manager;
};

TEST_F(LostCommitTest, ABatchWhoseAnswerWasLostIsStoredOnceAndNotCountedLate) {
    OpenManager(m_connect);
    m_manager->Log("vorher", kLogEvent);
    LoseCommitThenOutage(
        [&] {
            m_manager->Log("eins", kLogEvent);
            m_manager->Log("zwei", kLogEvent);
        },
        [&] { m_manager->Log("drei", kLogEvent); });

    EXPECT_EQ(StoredMessages(m_connect), (Messages{"vorher", "eins", "zwei", "drei",
                                                   "Protokollzeilen nachträglich gespeichert: 1"}));
}

TEST_F(LostCommitTest, WarningsWhoseAnswerWasLostAreStoredOnce) {
    OpenManager(m_connect);
    LoseCommitThenOutage(
        [&] {
            m_manager->AddWarning(Storm, "Anna");
            m_manager->AddWarning(Storm, "Anna");
        },
        [&] { m_manager->AddWarning(BlackIce, "Bernd"); });

    EXPECT_EQ(StoredWarningUsers(m_connect), (Messages{"Anna", "Anna", "Bernd"}));
    EXPECT_EQ(StoredMessages(m_connect), Messages{"Warnungen nachträglich gespeichert: 1"});
}

// A role that may not create [BatchMarks]: the batch whose answer was lost
// is written again (a duplicate, never a loss), and that is said once.
TEST_F(LostCommitTest, WithoutTheMarkerTableABatchIsWrittenAgainAndThatIsLoggedOnce) {
    {
        CDatabase admin;
        admin.OpenEx(m_connect);
        CLogMessageTab lines(&admin);
        lines.Open();
        CLogWarningTab warnings(&admin);
        warnings.Open();
    }
    OpenManager(test::PostgresRoleWithoutCreate(m_connect));
    for (const char* batch : {"eins", "zwei"}) {
        LoseCommitThenOutage([&] { m_manager->Log(batch, kLogEvent); }, [] {});
    }

    EXPECT_EQ(StoredMessages(m_connect),
              (Messages{CBatchMarker::UnavailableText(), "eins", "eins",
                        "Protokollzeilen nachträglich gespeichert: 1", "zwei", "zwei",
                        "Protokollzeilen nachträglich gespeichert: 1"}));
    EXPECT_EQ(test::PsqlQuery(m_connect, "SELECT to_regclass('\"BatchMarks\"') IS NULL"), "t");
}

// Once an administrator made the table as the README says, such a role
// marks its batches too.
TEST_F(LostCommitTest, TheMarkerTableThatAnAdministratorMadeIsUsed) {
    const std::string role = test::PostgresRoleWithoutCreate(m_connect);
    const std::string roleName = odbc::ConnectValue(role, "UID").value_or("");
    ASSERT_NE(test::PsqlQuery(m_connect,
                              "CREATE TABLE \"BatchMarks\" (\"ID\" BIGINT GENERATED BY DEFAULT AS "
                              "IDENTITY PRIMARY KEY, \"Writer\" VARCHAR(64), \"Token\" "
                              "VARCHAR(64), \"Batch\" INTEGER); GRANT SELECT, INSERT, UPDATE ON "
                              "\"BatchMarks\" TO " +
                                  roleName + "; SELECT 1"),
              "");
    {
        CDatabase admin;
        admin.OpenEx(m_connect);
        CLogMessageTab lines(&admin);
        lines.Open();
        CLogWarningTab warnings(&admin);
        warnings.Open();
        admin.ExecuteSQL("GRANT SELECT, INSERT, UPDATE, DELETE ON [LogTab], [Warnings] TO " +
                         roleName);
    }
    OpenManager(role);
    LoseCommitThenOutage([&] { m_manager->Log("eins", kLogEvent); }, [] {});

    EXPECT_EQ(StoredMessages(m_connect), Messages{"eins"});
}

}  // namespace
}  // namespace ostrel
