/*
 * Drives the log manager against SQLite and PostgreSQL databases and checks where log lines and
 * warnings end up: in the window, in the tables, in the list handed back or in a message box. A
 * typical test gives a manager a context with the connect string, opens it, attaches a fake window
 * and logs. Storing is done by a worker behind the caller's back, so tests call WaitIdle before
 * they read the tables. They read through connections of their own and so see what was stored, not
 * what the manager remembers.
 */
#include "server/storage/log_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstddef>
#include <ctime>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/net_message.h"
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

// Runs SQL on a separate connection, so a test can change or drop tables without the manager
// taking part.
void Execute(const std::string& connect, const std::string& sql) {
    CDatabase database;
    database.OpenEx(connect, 0);
    database.ExecuteSQL(sql);
}

class LogManagerTest : public ::testing::TestWithParam<Backend> {
protected:
    // A skip here keeps the test body from running, so no test has to deal with an empty connect
    // string.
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
    // WithoutHandle attaches a window that reports no handle, while Cleared attaches a usable one
    // and takes it away again before logging; neither may receive the line.
    enum class Window { None, WithHandle, WithoutHandle, Cleared };
    struct Case {
        const char* message;
        Window window;
        bool open;
        bool shown;
        bool stored;
    };
    // An open manager decides stored, and an attached window with a handle decides shown; neither
    // output depends on the other. With a window without handle and an open manager, the window
    // ends with 0 lines and the table with one row more.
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
        // All cases share one database, so rows pile up and a case can only be judged by the
        // difference to this count.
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
    // The first four are the stored values of the named priorities in the order logged; 300 does
    // not fit a byte and keeps its low eight bits, 300 - 256 = 44.
    const int storedPriorities[] = {0, 2, 3, 4, 300 & 0xFF};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].message);
        EXPECT_EQ(rows[i].priority, storedPriorities[i]);
        EXPECT_EQ(rows[i].message, window.m_lines[i].message);
        // A time text such as "13.12.2004  23:45:07" has 10 characters of date, two spaces and 8
        // of time, 20 in all.
        EXPECT_EQ(rows[i].timestamp.size(), 20u);
        EXPECT_TRUE(IsLogTimeBetween(rows[i].timestamp, before, after)) << rows[i].timestamp;
        EXPECT_EQ(rows[i].timestamp.substr(10, 2), "  ");
        // Both outputs have to show the same text for a line; formatted separately, it could
        // differ when the second changes in between.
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
    // An ä takes two bytes in UTF-8, so 300 of them are 600 bytes. The expected 255 are 510 bytes,
    // which shows that the limit counts characters, not bytes.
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

    // No WaitIdle comes first: Close itself has to leave the earlier line and warning stored, as
    // the counts of one below show.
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
    // Window and box handlers append to one vector, which makes the order between the two outputs
    // visible; two separate lists could not show it.
    window.m_onLine = [&](const WindowLine& line) { events.push_back("window: " + line.message); };
    m_boxes.OnBox([&](const MessageBoxRequest& box) { events.push_back("box: " + box.text); });
    manager.SetMainWindow(&window);
    // Lets the worker finish its opening work before the table is dropped, so the failure comes
    // from the insert and not from the opening.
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
    // The read fails as well, and the caller gets null instead of a partial list made of the
    // waiting warning.
    EXPECT_EQ(manager.GetWarnings(), nullptr);

    // One box: the failing read belongs to the same outage.
    EXPECT_EQ(m_boxes.Boxes(), std::vector<MessageBoxRequest>{WarningBox("Datenbank-Exception")});
    // The warning that failed to be written stays queued; the earlier one was stored before the
    // drop and no longer counts.
    EXPECT_EQ(manager.PendingCount(), 1u);
}

TEST_P(LogManagerTest, EmptyWarningsTableGivesAnEmptyList) {
    RecordingContext context(m_connect);
    CLogManager manager(context);
    manager.Open();

    const auto warnings = manager.GetWarnings();

    // A table without rows gives a list with total 0; null is kept for a list that could not be
    // read.
    ASSERT_NE(warnings, nullptr);
    EXPECT_TRUE(warnings->entries.empty());
    EXPECT_EQ(warnings->total, 0u);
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
    // There is no wait before this call, so the new warnings have to be in the list whether or not
    // the worker has written them yet.
    const auto list = manager.GetWarnings();

    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->total, 4u);
    EXPECT_FALSE(list->IsCut());
    const auto* warnings = &list->entries;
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

TEST_P(LogManagerTest, ALogLongerThanTheLimitGivesItsNewestEntriesOldestFirstWithTheTotal) {
    std::vector<CLogWarningData> rows;
    for (int i = 0; i < 7; ++i) {
        rows.emplace_back("0" + std::to_string(i + 1) + ".02.2024  10:00:00",
                          i % 2 == 0 ? Storm : BlackIce, "Nutzer" + std::to_string(i));
    }
    test::AppendWarningRows(m_connect, rows);
    RecordingContext context(m_connect);
    CLogManager manager(context);
    manager.Open();
    // Expects n to be at most the 7 rows, as a larger n would move the iterator before the start;
    // the case with limit 100 therefore names 7 as sent.
    const auto newest = [&](std::size_t n) {
        return std::vector<CLogWarningData>(rows.end() - static_cast<std::ptrdiff_t>(n),
                                            rows.end());
    };
    // Limit 6 leaves out just the oldest row and counts as cut, 7 fits exactly and does not, and
    // 100 shows that a limit above the row count changes nothing.
    const struct {
        std::size_t limit;
        std::size_t sent;
    } cases[] = {{1, 1}, {3, 3}, {6, 6}, {7, 7}, {100, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        manager.SetWarningsLimit(c.limit);
        const auto list = manager.GetWarnings();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->entries, newest(c.sent));
        EXPECT_EQ(list->total, 7u);
        EXPECT_EQ(list->IsCut(), c.sent < 7);
    }

    // A warning just raised is the newest, written or still waiting.
    manager.AddWarning(Storm, "Anna");
    // With 8 warnings and a limit of 3, the new one takes a place and leaves two for stored rows,
    // rows[5] and rows[6].
    manager.SetWarningsLimit(3);
    const auto list = manager.GetWarnings();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entries.size(), 3u);
    EXPECT_EQ(list->entries[0], rows[5]);
    EXPECT_EQ(list->entries[1], rows[6]);
    EXPECT_EQ(list->entries[2].GetUser(), "Anna");
    EXPECT_EQ(list->total, 8u);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_P(LogManagerTest, WarningsSetThatFailedToOpenLeavesTheLogWorking) {
    // A [Warnings] whose rows cannot be read: every row raises an arithmetic error.
    const std::string failing =
        GetParam() == Backend::Sqlite ? "abs(-9223372036854775808)" : "1 / 0";
    // SQLite's abs fails with an integer overflow for the smallest 64-bit value, and PostgreSQL
    // fails on division by zero. The view takes the table's name, so the manager meets it when it
    // opens its warnings set.
    Execute(m_connect, "CREATE VIEW [Warnings] AS SELECT 1 AS [ID], '' AS [Timestamp], " + failing +
                           " AS [Typ], '' AS [User]");
    RecordingContext context(m_connect);
    CLogManager manager(context);

    manager.Open();
    ASSERT_TRUE(manager.WaitIdle());
    ASSERT_EQ(m_boxes.Boxes(), std::vector<MessageBoxRequest>{WarningBox("Datenbank-Exception")});
    // Emptied so that the check at the end proves that later calls raise no second box for the
    // same failure.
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

    // No wait follows: the window is served within the call, so the box is there when Log returns.
    EXPECT_NO_THROW(manager.Log("Zeile", kLogEvent));

    EXPECT_EQ(m_boxes.Boxes(),
              std::vector<MessageBoxRequest>{WarningBox("An unknown error has occured!!")});
}

INSTANTIATE_TEST_SUITE_P(Backends, LogManagerTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             // These names become part of the test names, where googletest takes
                             // only letters, digits and underscores.
                             return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
                         });

// Another program may have stored texts longer than the columns' width: each
// goes out cut to the bytes a 1502 entry may carry, so the reply's bound holds.
TEST(LogManagerWarningTexts, TextsLongerThanAnEntryMayCarryAreCutToItsWireLength) {
    MessageBoxRecorder boxes;
    test::TempEnv env;
    const std::string connect = test::SqliteConnect(env.Path("LogDB.db"));
    // Adds no rows; it opens the set once so that the table exists for the INSERT statements
    // below.
    test::AppendWarningRows(connect, {});
    const std::string euros = [] {
        std::string text;
        for (int i = 0; i < 200; ++i) text += "€";
        return text;
    }();
    std::string omegas;
    for (int i = 0; i < 300; ++i) omegas += "Ω";
    const struct {
        std::string stored;
        std::string sent;
    } cases[] = {
        {std::string(255, 'x'), std::string(255, 'x')},
        {std::string(256, 'x'), std::string(255, 'x')},
        {std::string(4000, 'y'), std::string(255, 'y')},
        // 600 bytes here, 200 on the wire: kept whole.
        {euros, euros},
        // Not in Windows-1252: each goes out as "?".
        {omegas, std::string(255, '?')},
    };
    for (const auto& c : cases) {
        // Plain SQL goes around the record set and its column width, and fills both text columns
        // with the same text. The texts hold no quote, so they can be pasted in as they are.
        Execute(connect, "INSERT INTO \"Warnings\" (\"Timestamp\", \"Typ\", \"User\") VALUES ('" +
                             c.stored + "', 2, '" + c.stored + "')");
    }
    RecordingContext context(connect);
    CLogManager manager(context);
    manager.Open();

    const auto list = manager.GetWarnings();

    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->entries[i].GetTimestamp(), cases[i].sent);
        EXPECT_EQ(list->entries[i].GetUser(), cases[i].sent);
        // Encodes the entry alone in a message, so the bound is checked for this entry and a short
        // one cannot make up for a long one.
        CNetMessage reply(NETMSG_WARNINGS_PROTOCOL);
        reply.AddWarnings({list->entries[i]});
        EXPECT_LE(EncodeNetMessage(reply).size(), 2 + 4 + CNetMessage::kMaxWarningEntryBytes);
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(LogManagerWithoutDatabase, FailedOpenIsReportedAndWhatWaitsIsReportedAtTheEnd) {
    MessageBoxRecorder boxes;
    RecordingContext context("DRIVER=OstrelNoSuchDriver;");
    CLogManager manager(context);

    manager.Open();
    ASSERT_TRUE(manager.WaitIdle());
    ASSERT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{WarningBox("Datenbank-Exception")});
    // From here on the outage is known; the empty list expected at the end means that neither the
    // waiting entries nor their loss raises another box.
    boxes.Clear();

    FakeLogWindow window;
    manager.SetMainWindow(&window);
    manager.Log("nur im Fenster", kLogFailure);
    manager.AddWarning(Storm, "AutoWarning");
    EXPECT_EQ(manager.GetWarnings(), nullptr);
    // Both wait for the database, which never comes.
    EXPECT_EQ(manager.PendingCount(), 2u);
    ::testing::internal::CaptureStderr();
    // Stderr is captured around this call alone, so the two counts found there were written by
    // Close.
    manager.Close();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> shown;
    for (const WindowLine& line : window.m_lines) shown.push_back(line.message);
    // The window first gets the line itself and then, from Close, one line for each kind of lost
    // entry with its count, 1 and 1.
    EXPECT_EQ(shown,
              (std::vector<std::string>{"nur im Fenster", "Protokollzeilen nicht gespeichert: 1",
                                        "Warnungen nicht gespeichert: 1"}));
    EXPECT_EQ(window.m_lines[0].priority, kLogFailure);
    EXPECT_NE(stderrText.find("<3>Halvane: Protokollzeilen nicht gespeichert: 1\n"
                              "<3>Halvane: Warnungen nicht gespeichert: 1\n"),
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
    // An interval of zero lets a failed write be tried again without delay, so the test need not
    // sit out a pause.
    manager.SetRetryInterval(std::chrono::milliseconds(0));
    manager.AddWarning(Storm, "AutoWarning");
    // The first warning has to be stored before the lock is taken, otherwise both would be waiting
    // and none would come from the table.
    ASSERT_TRUE(manager.WaitIdle());

    // Another program writes: reading goes on, writing waits.
    test::DatabaseOutage writer(file, test::DatabaseOutage::Lock::WritersOnly);
    writer.Begin();
    manager.AddWarning(BlackIce, "Anna");
    // The worker is woken at the event loop's next turn, and tries at once.
    QCoreApplication::processEvents();
    const auto waitingList = manager.GetWarnings();
    ASSERT_NE(waitingList, nullptr);
    EXPECT_EQ(waitingList->total, 2u);
    const auto* whileWaiting = &waitingList->entries;
    ASSERT_EQ(whileWaiting->size(), 2u);
    EXPECT_EQ((*whileWaiting)[0].GetUser(), "AutoWarning");
    EXPECT_EQ((*whileWaiting)[1].GetUser(), "Anna");
    EXPECT_EQ((*whileWaiting)[1].GetTyp(), BlackIce);
    // A separate reader finds one row, so the second entry of the list came from memory.
    EXPECT_EQ(ReadWarningRows(context.GetDBConnectStrings().logDB).size(), 1u);
    writer.End();

    // The worker writes the waiting warning; the list stays the same.
    manager.Log("weiter", kLogEvent);
    // Zero means that the waiting warning and the new log line are both written.
    ASSERT_TRUE(test::WaitUntil([&] { return manager.PendingCount() == 0; }));
    const auto afterList = manager.GetWarnings();
    ASSERT_NE(afterList, nullptr);
    const auto* afterwards = &afterList->entries;
    EXPECT_EQ(*afterwards, *whileWaiting);
    EXPECT_EQ(ReadWarningRows(context.GetDBConnectStrings().logDB), *afterwards);
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{WarningBox("Datenbank-Exception")});
}

}  // namespace
}  // namespace ostrel
