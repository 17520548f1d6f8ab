// The log database goes away while lines and warnings come: a SQLite file
// held by another connection, or the PostgreSQL test server paused or
// restarted. Stopping the server touches every PostgreSQL test, so this file
// runs alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "server/storage/log_manager.h"
#include "server/storage/log_test_support.h"
#include "tests/support/database_outage.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/pg_database.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::FakeLogWindow;
using test::ReadLogRows;
using test::ReadWarningRows;
using test::RecordingContext;

// Takes the log database away from a running CLogManager and checks what is stored, shown and
// reported afterwards. The fixture gives a test its own database, an open manager and a
// DatabaseOutage, on SQLite or PostgreSQL. A test begins the outage, logs through the manager and
// waits for the message box, the sign that the worker has met the failure, before it goes on. Once
// the outage is over, the rows are read back through the connect string and compared with the
// expected texts in order. One further test restarts the PostgreSQL server instead.
enum class Backend { Sqlite, Postgres };

// The box expected for a database error. Recorded boxes are compared with it as a whole, so the
// manager's other box, for unknown errors, would fail the comparison.
MessageBoxRequest DatabaseBox() {
    return {"Datenbank-Exception", ApplicationName(), MbIcon::Warning, MbButtons::Ok};
}

// Reads through the connect string and not through the manager, so a line that still waits in the
// queue is missing here.
std::vector<std::string> StoredMessages(const std::string& connect) {
    std::vector<std::string> messages;
    for (const auto& row : ReadLogRows(connect)) messages.push_back(row.message);
    return messages;
}

std::vector<std::string> StoredWarningUsers(const std::string& connect) {
    std::vector<std::string> users;
    for (const auto& row : ReadWarningRows(connect)) users.push_back(row.GetUser());
    return users;
}

// The same form as StoredMessages, so that one expected list can be held against both the window
// and the table.
std::vector<std::string> WindowMessages(const FakeLogWindow& window) {
    std::vector<std::string> messages;
    for (const auto& line : window.m_lines) messages.push_back(line.message);
    return messages;
}

// The manager runs with a retry interval of 50 ms, short enough that a test sees the worker
// recover by itself; tests that must hold the worker back set an hour instead.
class LogManagerOutageTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Sqlite) {
            // A lock held elsewhere fails a write after 100 ms.
            m_connect = test::SqliteConnect(m_env.Path("LogDB.db")) + "Timeout=100;";
            m_outage = std::make_unique<test::DatabaseOutage>(m_env.Path("LogDB.db"));
        } else {
            m_connect = test::FreshPostgresDatabase();
            if (m_connect.empty() || std::getenv("OSTREL_TEST_PG_DATADIR") == nullptr) {
                // GTEST_SKIP returns from SetUp and the test body does not run, so nobody touches
                // the manager that was not made.
                GTEST_SKIP() << "no PostgreSQL test server";
            }
            m_outage = std::make_unique<test::DatabaseOutage>("");
        }
        m_context = std::make_unique<RecordingContext>(m_connect);
        m_manager = std::make_unique<CLogManager>(*m_context);
        m_manager->Open();
        m_manager->SetMainWindow(&m_window);
        m_manager->SetRetryInterval(50ms);
        // The connection and both sets must be open before a test begins its outage; otherwise the
        // failure would hit the opening and not a write. The check for no boxes then lets each
        // test count its boxes from zero.
        ASSERT_TRUE(m_manager->WaitIdle());
        ASSERT_TRUE(m_boxes.Boxes().empty());
    }

    // Waits until the log worker has met the outage (its box has come).
    void WaitForBoxes(std::size_t count) {
        // The count runs from the start of the test, so a second outage waits for 2. The box is
        // raised on the worker and handed to the UI thread, which is why this waits instead of
        // checking once.
        ASSERT_TRUE(test::WaitUntil([&] { return m_boxes.Boxes().size() >= count; }));
    }

    test::TempEnv m_env;
    MessageBoxRecorder m_boxes;
    std::string m_connect;
    std::unique_ptr<test::DatabaseOutage> m_outage;
    std::unique_ptr<RecordingContext> m_context;
    FakeLogWindow m_window;
    // Declared last and so destroyed first: the manager borrows the context and the window, and
    // both must still exist while it closes.
    std::unique_ptr<CLogManager> m_manager;
};

INSTANTIATE_TEST_SUITE_P(Backends, LogManagerOutageTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             // Names the instances by backend instead of by index, as in
                             // Backends/LogManagerOutageTest.CloseMakesOneLastAttemptWhateverTheInterval/SQLite.
                             // GoogleTest accepts only letters, digits and underscores here.
                             return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
                         });

TEST_P(LogManagerOutageTest, LinesAndWarningsWaitAndAreWrittenInOrderOnce) {
    m_manager->Log("vorher", kLogEvent);
    m_manager->AddWarning(Storm, "AutoWarning");
    ASSERT_TRUE(m_manager->WaitIdle());

    m_outage->Begin();
    m_manager->Log("eins", kLogEvent);
    // From here on the outage is known to the worker, so what is logged next counts as late as
    // well.
    WaitForBoxes(1);
    m_manager->Log("zwei", kLogTrace);
    m_manager->AddWarning(BlackIce, "Anna");
    m_manager->Log("drei", kLogFailure);
    // Three lines (eins, zwei, drei) and one warning. Attempts that fail in the meantime must
    // leave the entries in the queues.
    EXPECT_EQ(m_manager->PendingCount(), 4u);
    m_outage->End();

    // The worker writes them on its own; the end of the outage is logged.
    ASSERT_TRUE(test::WaitUntil([&] { return m_manager->PendingCount() == 0; }));
    // The queues can be empty before the worker's closing report has come back to the UI thread.
    // Without this wait "danach" could be logged ahead of the two report lines.
    ASSERT_TRUE(m_manager->WaitIdle());
    m_manager->Log("danach", kLogEvent);
    ASSERT_TRUE(m_manager->WaitIdle());
    EXPECT_EQ(m_boxes.Boxes(), std::vector<MessageBoxRequest>{DatabaseBox()});  // one per outage
    const std::vector<std::string> expected = {"vorher",
                                               "eins",
                                               "zwei",
                                               "drei",
                                               "Protokollzeilen nachträglich gespeichert: 3",
                                               "Warnungen nachträglich gespeichert: 1",
                                               "danach"};
    EXPECT_EQ(StoredMessages(m_connect), expected);
    EXPECT_EQ(WindowMessages(m_window), expected);
    const auto rows = ReadLogRows(m_connect);
    ASSERT_EQ(rows.size(), expected.size());
    // Index 3 is "drei", the only line logged with this priority, so a priority that slipped to a
    // neighbouring row would show.
    EXPECT_EQ(rows[3].priority, kLogFailure);
    EXPECT_EQ(rows[3].timestamp, m_window.m_lines[3].timeText);  // the time of the call
    EXPECT_EQ(StoredWarningUsers(m_connect), (std::vector<std::string>{"AutoWarning", "Anna"}));

    // The next outage has a box of its own.
    m_outage->Begin();
    // This time a warning meets the outage first, so the failure comes from the other queue.
    m_manager->AddWarning(Storm, "Bernd");
    WaitForBoxes(2);
    m_manager->Log("vier", kLogEvent);
    m_outage->End();
    ASSERT_TRUE(test::WaitUntil([&] { return m_manager->PendingCount() == 0; }));
    ASSERT_TRUE(m_manager->WaitIdle());
    EXPECT_EQ(m_boxes.Boxes(), (std::vector<MessageBoxRequest>{DatabaseBox(), DatabaseBox()}));
    const auto messages = StoredMessages(m_connect);
    // Skips the seven lines already checked above. The counts start again at 1, so the totals of
    // the first outage must not carry over.
    EXPECT_EQ(std::vector<std::string>(messages.begin() + 7, messages.end()),
              (std::vector<std::string>{"vier", "Protokollzeilen nachträglich gespeichert: 1",
                                        "Warnungen nachträglich gespeichert: 1"}));
    EXPECT_EQ(StoredWarningUsers(m_connect),
              (std::vector<std::string>{"AutoWarning", "Anna", "Bernd"}));
}

TEST_P(LogManagerOutageTest, AfterAFailureTheNextAttemptWaitsForTheRetryInterval) {
    // Far longer than the test runs, so after the first failure no write can come from the
    // interval running out.
    m_manager->SetRetryInterval(std::chrono::hours(1));
    m_outage->Begin();
    m_manager->Log("eins", kLogEvent);
    WaitForBoxes(1);
    m_outage->End();

    // The database answers again, but the interval has not passed: the line
    // goes behind the waiting one, and nothing is written.
    m_manager->Log("zwei", kLogEvent);
    // The worker counts as idle although two lines wait, because it has nothing it may do before
    // the interval ends.
    ASSERT_TRUE(m_manager->WaitIdle());
    EXPECT_EQ(m_manager->PendingCount(), 2u);
    EXPECT_TRUE(StoredMessages(m_connect).empty());

    // The new interval must also release the wait that is already running; otherwise the lines
    // would stay queued for the hour.
    m_manager->SetRetryInterval(0ms);
    ASSERT_TRUE(test::WaitUntil([&] { return m_manager->PendingCount() == 0; }));
    ASSERT_TRUE(m_manager->WaitIdle());
    // "zwei" was logged after the database had come back but still had to queue behind "eins", so
    // the report counts 2 late lines.
    EXPECT_EQ(
        StoredMessages(m_connect),
        (std::vector<std::string>{"eins", "zwei", "Protokollzeilen nachträglich gespeichert: 2"}));
    EXPECT_EQ(m_boxes.Boxes(), std::vector<MessageBoxRequest>{DatabaseBox()});
}

TEST_P(LogManagerOutageTest, FullQueuesDropTheirOldestEntriesAndSaySo) {
    // After the first failure nothing is tried until the test says so, so
    // that the queues fill up while none of their entries is being written.
    m_manager->SetRetryInterval(std::chrono::hours(1));
    // Room for four lines and two warnings.
    m_manager->SetPendingCapacity(4, 2);
    m_outage->Begin();
    m_manager->Log("l1", kLogEvent);
    WaitForBoxes(1);
    // With l1 to l4 the queue is full, so l5 pushes out l1. The notice about the full queue is a
    // log line itself and pushes out l2.
    for (const char* line : {"l2", "l3", "l4", "l5"}) m_manager->Log(line, kLogEvent);
    // w3 pushes out w1, and the notice about that goes to the full line queue and pushes out l3.
    // What remains is l4, l5 and the two notices, with w2 and w3: six entries, after three lines
    // and one warning were dropped.
    for (const char* user : {"w1", "w2", "w3"}) m_manager->AddWarning(Storm, user);
    EXPECT_EQ(m_manager->PendingCount(), 6u);
    m_outage->End();

    m_manager->SetRetryInterval(0ms);
    ASSERT_TRUE(test::WaitUntil([&] { return m_manager->PendingCount() == 0; }));
    ASSERT_TRUE(m_manager->WaitIdle());

    // Each full queue said so once, as a log line that waited like the others.
    EXPECT_EQ(
        StoredMessages(m_connect),
        (std::vector<std::string>{
            "l4", "l5", "Warteschlange des Protokolls voll: älteste Zeilen werden verworfen",
            "Warteschlange der Warnungen voll: älteste Warnungen werden verworfen",
            "Protokollzeilen nachträglich gespeichert: 4", "Warnungen nachträglich gespeichert: 2",
            "Protokollzeilen verworfen (Warteschlange voll): 3",
            "Warnungen verworfen (Warteschlange voll): 1"}));
    EXPECT_EQ(StoredWarningUsers(m_connect), (std::vector<std::string>{"w2", "w3"}));
}

TEST_P(LogManagerOutageTest, WhatStillWaitsAtTheEndIsReported) {
    m_manager->Log("vorher", kLogEvent);
    ASSERT_TRUE(m_manager->WaitIdle());
    m_outage->Begin();
    m_manager->Log("eins", kLogEvent);
    m_manager->Log("zwei", kLogEvent);
    m_manager->AddWarning(Storm, "AutoWarning");
    WaitForBoxes(1);

    ::testing::internal::CaptureStderr();
    // The outage is still on, so the last attempt fails as well and Close has to give up the two
    // lines and the warning.
    m_manager->Close();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();

    // Zero because the entries were reported and forgotten, not because they were written.
    EXPECT_EQ(m_manager->PendingCount(), 0u);
    EXPECT_NE(stderrText.find("<3>Halvane: Protokollzeilen nicht gespeichert: 2\n"
                              "<3>Halvane: Warnungen nicht gespeichert: 1\n"),
              std::string::npos)
        << stderrText;
    const auto window = WindowMessages(m_window);
    // Guards the end() - 2 below, which needs at least two lines.
    ASSERT_GE(window.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(window.end() - 2, window.end()),
              (std::vector<std::string>{"Protokollzeilen nicht gespeichert: 2",
                                        "Warnungen nicht gespeichert: 1"}));
    // The failed last attempt belongs to the same outage and brings no second box.
    EXPECT_EQ(m_boxes.Boxes(), std::vector<MessageBoxRequest>{DatabaseBox()});
    // The database must answer again before the rows can be read back.
    m_outage->End();
    EXPECT_EQ(StoredMessages(m_connect), std::vector<std::string>{"vorher"});
    EXPECT_TRUE(ReadWarningRows(m_connect).empty());
}

// With an hour's interval and the database back, only the attempt made by Close can write the
// entries.
TEST_P(LogManagerOutageTest, CloseMakesOneLastAttemptWhateverTheInterval) {
    m_manager->SetRetryInterval(std::chrono::hours(1));
    m_outage->Begin();
    m_manager->Log("eins", kLogEvent);
    m_manager->AddWarning(Storm, "AutoWarning");
    WaitForBoxes(1);
    m_outage->End();

    m_manager->Close();

    // The worker's report lines are stored too: while closing it writes its own lines at once
    // instead of sending them through the UI thread.
    EXPECT_EQ(StoredMessages(m_connect),
              (std::vector<std::string>{"eins", "Protokollzeilen nachträglich gespeichert: 1",
                                        "Warnungen nachträglich gespeichert: 1"}));
    EXPECT_EQ(StoredWarningUsers(m_connect), std::vector<std::string>{"AutoWarning"});
}

// Unlike the fixture's outages, the restart is over before the next line is logged. The server
// answers again, but the manager still holds the dead connection and learns of it only by writing.
TEST(LogManagerRestartTest, ARestartedServerLosesNoLine) {
    const std::string connect = test::FreshPostgresDatabase();
    if (connect.empty() || std::getenv("OSTREL_TEST_PG_DATADIR") == nullptr) {
        GTEST_SKIP() << "no PostgreSQL test server";
    }
    // Declared before the manager, so it records boxes from Open until the manager is gone.
    MessageBoxRecorder boxes;
    RecordingContext context(connect);
    CLogManager manager(context);
    manager.Open();
    manager.SetRetryInterval(50ms);
    manager.Log("vor dem Neustart", kLogEvent);
    ASSERT_TRUE(manager.WaitIdle());

    // The first line after the restart meets the dropped connection and
    // waits; the worker writes it soon after, once.
    test::RunPgTestServer("restart");
    manager.Log("während des Ausfalls", kLogFailure);
    ASSERT_TRUE(test::WaitUntil([&] { return manager.PendingCount() == 0; }));
    ASSERT_TRUE(manager.WaitIdle());
    manager.Log("nach dem Neustart", kLogEvent);
    ASSERT_TRUE(manager.WaitIdle());

    // The line logged after the restart failed once before it was written, so it counts as late,
    // yet it appears a single time.
    EXPECT_EQ(StoredMessages(connect),
              (std::vector<std::string>{"vor dem Neustart", "während des Ausfalls",
                                        "Protokollzeilen nachträglich gespeichert: 1",
                                        "nach dem Neustart"}));
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{DatabaseBox()});
}

}  // namespace
}  // namespace ostrel
