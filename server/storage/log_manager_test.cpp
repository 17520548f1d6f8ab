#include "server/storage/log_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "server/storage/log_test_support.h"
#include "tests/support/database_outage.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/pg_database.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using test::FakeLogWindow;
using test::IsLogTimeBetween;
using test::LogRow;
using test::ReadLogRows;
using test::ReadWarningRows;
using test::RecordingContext;
using test::WindowLine;

enum class Backend { Sqlite, Postgres };

MessageBoxRequest WarningBox(const std::string& text) {
    return {text, ApplicationName(), MbIcon::Warning, MbButtons::Ok};
}

void Execute(const std::string& connect, const std::string& sql) {
    CDatabase database;
    database.OpenEx(connect, 0);
    database.ExecuteSQL(sql);
}

class LogManagerTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Sqlite) {
            m_connect = test::SqliteConnect(m_env.Path("LogDB.db"));
        } else {
            m_connect = test::FreshPostgresDatabase();
            if (m_connect.empty()) GTEST_SKIP() << "no PostgreSQL server in this run";
        }
    }

    test::TempEnv m_env;
    std::string m_connect;
    MessageBoxRecorder m_boxes;
};

TEST_P(LogManagerTest, LineReachesExactlyTheOutputsThatExist) {
    enum class Window { None, WithHandle, WithoutHandle, Cleared };
    struct Case {
        const char* message;
        Window window;
        bool open;
        bool shown;
        bool stored;
    };
    const Case cases[] = {
        {"weder Fenster noch Tabelle", Window::None, false, false, false},
        {"nur Fenster", Window::WithHandle, false, true, false},
        {"nur Tabelle", Window::None, true, false, true},
        {"Fenster und Tabelle", Window::WithHandle, true, true, true},
        {"Fenster ohne Handle", Window::WithoutHandle, true, false, true},
        {"Fenster ohne Handle, keine Tabelle", Window::WithoutHandle, false, false, false},
        {"Fenster entfernt", Window::Cleared, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::size_t rowsBefore = ReadLogRows(m_connect).size();
        RecordingContext context(m_connect);
        CLogManager manager(context);
        if (c.open) manager.Open();
        FakeLogWindow window;
        window.m_hasHandle = c.window != Window::WithoutHandle;
        if (c.window != Window::None) manager.SetMainWindow(&window);
        if (c.window == Window::Cleared) manager.ClearMainWindow();

        manager.Log(c.message, kLogEvent);
        ASSERT_TRUE(manager.WaitIdle());

        EXPECT_EQ(window.m_lines.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(window.m_lines[0].message, c.message);
        }
        const auto rows = ReadLogRows(m_connect);
        ASSERT_EQ(rows.size(), rowsBefore + (c.stored ? 1 : 0));
        if (c.stored) {
            EXPECT_EQ(rows.back().message, c.message);
        }
        EXPECT_TRUE(m_boxes.Boxes().empty());
    }
}

TEST_P(LogManagerTest, StoresTheTimeTextAndTheLowEightBitsOfThePriority) {
    RecordingContext context(m_connect);
    CLogManager manager(context);
    manager.Open();
    FakeLogWindow window;
    manager.SetMainWindow(&window);

    const std::time_t before = std::time(nullptr);
    manager.Log("Programmstart", kLogEvent);
    manager.Log("Datenbankfehler", kLogFailure);
    manager.Log("Verbindungsaufbau", kLogSetup);
    manager.Log("Nachricht kodiert", kLogTrace);
    manager.Log("Zu gross", 300);
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(manager.WaitIdle());

    const auto rows = ReadLogRows(m_connect);
    ASSERT_EQ(rows.size(), 5u);
    ASSERT_EQ(window.m_lines.size(), 5u);
    const int storedPriorities[] = {0, 2, 3, 4, 300 & 0xFF};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].message);
        EXPECT_EQ(rows[i].priority, storedPriorities[i]);
        EXPECT_EQ(rows[i].message, window.m_lines[i].message);
        EXPECT_EQ(rows[i].timestamp.size(), 20u);
        EXPECT_TRUE(IsLogTimeBetween(rows[i].timestamp, before, after)) << rows[i].timestamp;
        EXPECT_EQ(rows[i].timestamp.substr(10, 2), "  ");
        EXPECT_EQ(rows[i].timestamp, window.m_lines[i].timeText);
    }
    // The window keeps the priority as given: it names the line's icon.
    EXPECT_EQ(window.m_lines[4].priority, 300);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_P(LogManagerTest, LongMessageIsStoredCutTo255Characters) {
    struct Case {
        const char* name;
        std::string message;
        std::string stored;
    };
    std::string umlauts300, umlauts255;
    for (int i = 0; i < 300; ++i) umlauts300 += "\xC3\xA4";  // ä
    for (int i = 0; i < 255; ++i) umlauts255 += "\xC3\xA4";
    const Case cases[] = {
        {"300 ASCII", std::string(300, 'x'), std::string(255, 'x')},
        {"exactly 255", std::string(255, 'y'), std::string(255, 'y')},
        {"300 umlauts", umlauts300, umlauts255},
    };
    RecordingContext context(m_connect);
    CLogManager manager(context);
    manager.Open();
    FakeLogWindow window;
    manager.SetMainWindow(&window);
    for (const Case& c : cases) manager.Log(c.message, kLogTrace);
    ASSERT_TRUE(manager.WaitIdle());

    const auto rows = ReadLogRows(m_connect);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(rows[i].message, cases[i].stored);
        EXPECT_EQ(window.m_lines[i].message, cases[i].message);
    }
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_P(LogManagerTest, AfterCloseNothingIsStored) {
    RecordingContext context(m_connect);
    CLogManager manager(context);
    manager.Open();
    FakeLogWindow window;
    manager.SetMainWindow(&window);
    manager.Log("vorher", kLogEvent);
    manager.AddWarning(BlackIce, "Anna");

    manager.Close();
    manager.Log("Programmende", kLogEvent);
    manager.AddWarning(Storm, "AutoWarning");

    const auto rows = ReadLogRows(m_connect);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message, "vorher");
    ASSERT_EQ(ReadWarningRows(m_connect).size(), 1u);
    EXPECT_EQ(manager.GetWarnings(), nullptr);
    ASSERT_EQ(window.m_lines.size(), 2u);
    EXPECT_EQ(window.m_lines[1].message, "Programmende");
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_P(LogManagerTest, FailingInsertIsReportedAfterTheLineReachedTheWindow) {
    RecordingContext context(m_connect);
    CLogManager manager(context);
    manager.Open();
    std::vector<std::string> events;
    FakeLogWindow window;
    window.m_onLine = [&](const WindowLine& line) { events.push_back("window: " + line.message); };
    m_boxes.OnBox([&](const MessageBoxRequest& box) { events.push_back("box: " + box.text); });
    manager.SetMainWindow(&window);
    ASSERT_TRUE(manager.WaitIdle());
    Execute(m_connect, "DROP TABLE [LogTab]");

    manager.Log("Zeile ohne Tabelle", kLogFailure);
    ASSERT_TRUE(manager.WaitIdle());

    EXPECT_EQ(events,
              (std::vector<std::string>{"window: Zeile ohne Tabelle", "box: Datenbank-Exception"}));
    EXPECT_EQ(m_boxes.Boxes(), std::vector<MessageBoxRequest>{WarningBox("Datenbank-Exception")});
}

TEST_P(LogManagerTest, FailingWarningsTableIsReportedAndGivesNoList) {
    RecordingContext context(m_connect);
    CLogManager manager(context);
    manager.Open();
    manager.AddWarning(Storm, "AutoWarning");
    ASSERT_NE(manager.GetWarnings(), nullptr);
    ASSERT_TRUE(manager.WaitIdle());
    Execute(m_connect, "DROP TABLE [Warnings]");

    manager.AddWarning(BlackIce, "Anna");
    ASSERT_TRUE(manager.WaitIdle());
    EXPECT_EQ(manager.GetWarnings(), nullptr);

    // One box: the failing read belongs to the same outage.
    EXPECT_EQ(m_boxes.Boxes(), std::vector<MessageBoxRequest>{WarningBox("Datenbank-Exception")});
    EXPECT_EQ(manager.PendingCount(), 1u);
}

TEST_P(LogManagerTest, EmptyWarningsTableGivesAnEmptyList) {
    RecordingContext context(m_connect);
    CLogManager manager(context);
    manager.Open();

    const auto warnings = manager.GetWarnings();

    ASSERT_NE(warnings, nullptr);
    EXPECT_TRUE(warnings->empty());
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_P(LogManagerTest, WarningsComeBackOldestFirstEndingWithTheNewOne) {
    const std::vector<CLogWarningData> earlier = {
        {"13.12.2004  23:45:07", BlackIce, "AutoWarning"},
        {"14.12.2004  08:00:00", Storm, "Bernd"},
    };
    test::AppendWarningRows(m_connect, earlier);
    RecordingContext context(m_connect);
    CLogManager manager(context);
    manager.Open();

    const std::time_t before = std::time(nullptr);
    manager.AddWarning(BlackIce, "Anna");
    manager.AddWarning(Storm, "AutoWarning");
    const std::time_t after = std::time(nullptr);
    const auto warnings = manager.GetWarnings();

    ASSERT_NE(warnings, nullptr);
    ASSERT_EQ(warnings->size(), 4u);
    EXPECT_EQ((*warnings)[0], earlier[0]);
    EXPECT_EQ((*warnings)[1], earlier[1]);
    EXPECT_EQ((*warnings)[2].GetTyp(), BlackIce);
    EXPECT_EQ((*warnings)[2].GetUser(), "Anna");
    const CLogWarningData& last = warnings->back();
    EXPECT_EQ(last.GetTyp(), Storm);
    EXPECT_EQ(last.GetUser(), "AutoWarning");
    EXPECT_TRUE(IsLogTimeBetween(last.GetTimestamp(), before, after)) << last.GetTimestamp();
    ASSERT_TRUE(manager.WaitIdle());
    EXPECT_EQ(ReadWarningRows(m_connect), *warnings);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_P(LogManagerTest, WarningsSetThatFailedToOpenLeavesTheLogWorking) {
    // A [Warnings] whose rows cannot be read: every row raises an arithmetic error.
    const std::string failing =
        GetParam() == Backend::Sqlite ? "abs(-9223372036854775808)" : "1 / 0";
    Execute(m_connect, "CREATE VIEW [Warnings] AS SELECT 1 AS [ID], '' AS [Timestamp], " + failing +
                           " AS [Typ], '' AS [User]");
    RecordingContext context(m_connect);
    CLogManager manager(context);

    manager.Open();
    ASSERT_TRUE(manager.WaitIdle());
    ASSERT_EQ(m_boxes.Boxes(), std::vector<MessageBoxRequest>{WarningBox("Datenbank-Exception")});
    m_boxes.Clear();

    manager.Log("trotzdem gespeichert", kLogEvent);
    manager.AddWarning(Storm, "AutoWarning");
    EXPECT_EQ(manager.GetWarnings(), nullptr);
    ASSERT_TRUE(manager.WaitIdle());
    const auto rows = ReadLogRows(m_connect);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message, "trotzdem gespeichert");
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_P(LogManagerTest, WindowFailureIsReportedAsUnknownErrorAndNotRaised) {
    RecordingContext context(m_connect);
    CLogManager manager(context);
    manager.Open();
    FakeLogWindow window;
    window.m_onLine = [](const WindowLine&) { throw std::runtime_error("list is gone"); };
    manager.SetMainWindow(&window);

    EXPECT_NO_THROW(manager.Log("Zeile", kLogEvent));

    EXPECT_EQ(m_boxes.Boxes(),
              std::vector<MessageBoxRequest>{WarningBox("An unknown error has occured!!")});
}

INSTANTIATE_TEST_SUITE_P(Backends, LogManagerTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
                         });

TEST(LogManagerWithoutDatabase, FailedOpenIsReportedAndWhatWaitsIsReportedAtTheEnd) {
    MessageBoxRecorder boxes;
    RecordingContext context("DRIVER=OstrelNoSuchDriver;");
    CLogManager manager(context);

    manager.Open();
    ASSERT_TRUE(manager.WaitIdle());
    ASSERT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{WarningBox("Datenbank-Exception")});
    boxes.Clear();

    FakeLogWindow window;
    manager.SetMainWindow(&window);
    manager.Log("nur im Fenster", kLogFailure);
    manager.AddWarning(Storm, "AutoWarning");
    EXPECT_EQ(manager.GetWarnings(), nullptr);
    // Both wait for the database, which never comes.
    EXPECT_EQ(manager.PendingCount(), 2u);
    ::testing::internal::CaptureStderr();
    manager.Close();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> shown;
    for (const WindowLine& line : window.m_lines) shown.push_back(line.message);
    EXPECT_EQ(shown,
              (std::vector<std::string>{"nur im Fenster", "Protokollzeilen nicht gespeichert: 1",
                                        "Warnungen nicht gespeichert: 1"}));
    EXPECT_EQ(window.m_lines[0].priority, kLogFailure);
    EXPECT_NE(stderrText.find("Halvane: Protokollzeilen nicht gespeichert: 1\n"
                              "Halvane: Warnungen nicht gespeichert: 1\n"),
              std::string::npos)
        << stderrText;
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(LogManagerWhileWritesFail, WaitingWarningsAreListedAfterTheStoredOnes) {
    test::TempEnv env;
    MessageBoxRecorder boxes;
    const std::string file = env.Path("LogDB.db");
    RecordingContext context(test::SqliteConnect(file) + "Timeout=100;");
    CLogManager manager(context);
    manager.Open();
    manager.SetRetryInterval(std::chrono::milliseconds(0));
    manager.AddWarning(Storm, "AutoWarning");
    ASSERT_TRUE(manager.WaitIdle());

    // Another program writes: reading goes on, writing waits.
    test::DatabaseOutage writer(file, test::DatabaseOutage::Lock::WritersOnly);
    writer.Begin();
    manager.AddWarning(BlackIce, "Anna");
    // The worker is woken at the event loop's next turn, and tries at once.
    QCoreApplication::processEvents();
    const auto whileWaiting = manager.GetWarnings();
    ASSERT_NE(whileWaiting, nullptr);
    ASSERT_EQ(whileWaiting->size(), 2u);
    EXPECT_EQ((*whileWaiting)[0].GetUser(), "AutoWarning");
    EXPECT_EQ((*whileWaiting)[1].GetUser(), "Anna");
    EXPECT_EQ((*whileWaiting)[1].GetTyp(), BlackIce);
    EXPECT_EQ(ReadWarningRows(context.GetDBConnectStrings().logDB).size(), 1u);
    writer.End();

    // The worker writes the waiting warning; the list stays the same.
    manager.Log("weiter", kLogEvent);
    ASSERT_TRUE(test::WaitUntil([&] { return manager.PendingCount() == 0; }));
    const auto afterwards = manager.GetWarnings();
    ASSERT_NE(afterwards, nullptr);
    EXPECT_EQ(*afterwards, *whileWaiting);
    EXPECT_EQ(ReadWarningRows(context.GetDBConnectStrings().logDB), *afterwards);
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{WarningBox("Datenbank-Exception")});
}

}  // namespace
}  // namespace ostrel
