// Every measured row is stored exactly once, whatever the connection does:
// an equal row after the connection was cut, and a batch whose commit answer
// was lost (a relay holds it back) followed by an outage, with a NaN and a
// row of the repeated autumn hour, which no comparison of values can tell
// apart. Each test cuts only its own database's connections.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "server/measurement/measured_test_support.h"
#include "tests/support/database_outage.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/pg_freeze.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/tcp_relay.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::Backend;
using test::Current;

// The temperatures of the stored rows, oldest first (NaN stays NaN).
std::vector<float> Temperatures(const std::vector<test::Row>& rows) {
    std::vector<float> values;
    for (const test::Row& row : rows) values.push_back(row.temperature);
    return values;
}

class MeasuredExactlyOnceTest : public test::MeasuredFixture {
protected:
    void SetUp() override {
        CDatabase::SetReconnectInterval(0ms);  // each attempt meets the server (or relay)
        MeasuredFixture::SetUp();
        if (IsSkipped()) return;
        m_manager->SetRetryInterval(50ms);
    }
    void TearDown() override {
        MeasuredFixture::TearDown();
        CDatabase::SetReconnectInterval(m_reconnect);
    }

    // The test's own connection anew (a cut may have ended it too).
    void ReopenOwn() {
        m_set.reset();
        m_own.Close();
        m_own.OpenEx(m_context.wertDB);
        m_set = std::make_unique<CMesuredDataTab>(&m_own);
        m_set->Open();
    }

    void WaitUntilStored() {
        ASSERT_TRUE(test::WaitUntil([&] { return m_manager->PendingCount() == 0; }));
        ASSERT_TRUE(m_manager->WaitIdle());
    }

    std::chrono::milliseconds m_reconnect = CDatabase::GetReconnectInterval();
};

INSTANTIATE_TEST_SUITE_P(Backends, MeasuredExactlyOnceTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), test::BackendName);

// The same row again (a cycle within the same second) after the connection
// was cut (PostgreSQL) or the file was held (SQLite): both are stored.
TEST_P(MeasuredExactlyOnceTest, AnEqualRowAfterAFailureIsStoredAgain) {
    const Current c{};
    EXPECT_EQ(Cycle(c), 0);
    std::unique_ptr<test::DatabaseOutage> held;
    if (GetParam() == Backend::Postgres) {
        ASSERT_NE(test::PsqlQuery(m_context.wertDB,
                                  "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                  "WHERE datname = current_database() AND pid <> pg_backend_pid()"),
                  "");
    } else {
        held = std::make_unique<test::DatabaseOutage>(SqliteFile());
        held->Begin();
    }
    EXPECT_EQ(Cycle(c), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return m_manager->PendingCount() == 1; }));
    held.reset();
    WaitUntilStored();
    ReopenOwn();

    const std::vector<test::Row> rows = StoredRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], rows[1]);
}

// Through a relay that holds back a commit's answer, on the night the clocks
// go back: the row whose answer was lost holds a NaN and the first pass of
// 02:30; during the outage that follows comes the second pass of 02:30.
class MeasuredLostCommitTest : public MeasuredExactlyOnceTest {
protected:
    test::ScopedTimeZone m_zone{"Europe/Berlin"};
};

INSTANTIATE_TEST_SUITE_P(Backends, MeasuredLostCommitTest, ::testing::Values(Backend::Postgres),
                         test::BackendName);

TEST_P(MeasuredLostCommitTest, ARowWhoseAnswerWasLostIsStoredOnce) {
    test::TcpRelay relay(test::TcpRelay::PortOf(m_context.wertDB));
    const std::string direct = m_context.wertDB;
    m_context.wertDB = relay.Through(direct);
    OpenManager();
    m_manager->SetRetryInterval(std::chrono::hours(1));

    constexpr std::int64_t kFirstPass = 1698539400;  // 2023-10-29 00:30 UTC, 02:30 CEST
    m_now = kFirstPass - 1800;
    Current c{};
    c.temperature = 1.0f;
    EXPECT_EQ(Cycle(c), 0);

    relay.LoseNextCommitAnswer();
    m_now = kFirstPass;
    c.temperature = std::nanf("");
    EXPECT_EQ(Cycle(c), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return relay.LostAnswers() == 1; }));

    relay.Refuse(true);
    m_now = kFirstPass + 3600;  // 02:30 CET
    c.temperature = 3.0f;
    EXPECT_EQ(Cycle(c), 0);
    m_manager->SetRetryInterval(20ms);
    ASSERT_TRUE(test::WaitUntil([&] { return relay.Refused() >= 2; }));
    relay.Refuse(false);
    WaitUntilStored();

    m_context.wertDB = direct;
    ReopenOwn();
    const std::vector<float> stored = Temperatures(StoredRows());
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0], 1.0f);
    EXPECT_TRUE(std::isnan(stored[1]));
    EXPECT_EQ(stored[2], 3.0f);
}

}  // namespace
}  // namespace ostrel
