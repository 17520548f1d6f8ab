// The log pruner's schedule with the real core on SQLite files: a pass when
// the window opens, batches from the event loop, a pass a day, the days to
// keep read at each pass, and the line that says how many were removed.
#include "server/core/log_pruner.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/time_text.h"
#include "server/core/core_test_support.h"
#include "server/core/halvane_dlg.h"
#include "server/core/main_window_fixture.h"
#include "server/storage/log_message_tab.h"

namespace ostrel {
namespace {

using test::CoreFixture;
using test::WaitUntil;

constexpr std::int64_t kDay = 24 * 60 * 60;

// Appends count [LogTab] rows stamped at time, each with message, to a log
// database that no manager has written to yet (rows keep time order).
void AppendOldLines(CoreFixture& f, std::time_t time, int count, const std::string& message) {
    {
        CDatabase database;
        database.OpenEx(f.logDB, 0);
        CLogMessageTab set(&database);
        set.Open();  // creates the table
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(f.env.Path("log.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "INSERT INTO LogTab (Priority, Timestamp, Message) VALUES (0, ?, ?)",
                           -1, &insert, nullptr),
        SQLITE_OK);
    const std::string timeText = FormatLocalTime(time);
    for (int i = 0; i < count; ++i) {
        sqlite3_bind_text(insert, 1, timeText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, message.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

long CountStored(CoreFixture& f, const std::string& message) {
    const auto lines = f.LogLines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const auto& line) { return line.first == message; });
}

long CountPruneLines(CoreFixture& f) {
    const auto lines = f.LogLines();
    return std::count_if(lines.begin(), lines.end(), [](const auto& line) {
        return line.first.rfind("Protokoll bereinigt: ", 0) == 0;
    });
}

void FireDayTimer(CLogPruner& pruner) {
    ASSERT_TRUE(QMetaObject::invokeMethod(const_cast<QTimer*>(&pruner.GetDayTimer()), "timeout"));
}

// A window on a core whose log already holds old lines, its pruner on a clock
// the test moves.
class LogPrunerTest : public ::testing::Test {
protected:
    LogPrunerTest() : f(false) { f.core.SetListenPort(test::FreePort()); }
    ~LogPrunerTest() override { f.core.ClearMainWindow(); }

    void OpenWindow() {
        f.Open();
        window = std::make_unique<CHalvaneDlg>(f.core);
        window->GetLogPruner().SetClock([this] { return now; });
        window->GetLogPruner().SetBootClock([this] { return boot; });
        f.core.SetMainWindow(window.get());
        window->show();
    }
    CLogPruner& Pruner() { return window->GetLogPruner(); }

    CoreFixture f;
    std::int64_t now = std::time(nullptr);
    std::chrono::milliseconds boot{5000};  // time since the PC started
    std::unique_ptr<CHalvaneDlg> window;
};

TEST_F(LogPrunerTest, APassAtTheStartInBatchesThenOneADay) {
    AppendOldLines(f, now - 100 * kDay, 1200, "alt");
    AppendOldLines(f, now - 89 * kDay, 3, "jünger");
    AppendOldLines(f, now - 60, 1, "zuletzt");  // the last run ended a minute ago
    test::AppendWarningRows(f.logDB, {{FormatLocalTime(now - 400 * kDay), 2, "AutoWarning"}});
    OpenWindow();

    // The pass runs from the event loop, not inside the window's opening.
    EXPECT_TRUE(Pruner().IsRunning());
    EXPECT_EQ(CountStored(f, "alt"), 1200);
    ASSERT_TRUE(WaitUntil([&] { return !Pruner().IsRunning(); }));
    EXPECT_GE(Pruner().GetBatchCount(), 1200 / CLogPruner::kBatchRows + 1);
    EXPECT_EQ(CountStored(f, "alt"), 0);
    EXPECT_EQ(CountStored(f, "jünger"), 3);
    EXPECT_EQ(CountStored(f, "Programm erfolgreich gestartet!"), 1);
    const auto lines = f.EventLines();
    EXPECT_EQ(lines.back(),
              std::make_pair(
                  std::string("Protokoll bereinigt: 1200 Einträge älter als 90 Tage gelöscht"), 0));
    QTreeWidget& list = window->GetLogList();
    EXPECT_EQ(list.topLevelItem(list.topLevelItemCount() - 1)->text(2).toStdString(),
              "Protokoll bereinigt: 1200 Einträge älter als 90 Tage gelöscht");
    EXPECT_TRUE(Pruner().GetDayTimer().isActive());
    EXPECT_EQ(Pruner().GetDayTimer().interval(), CLogPruner::kDayMs);

    // Two days later (the log has lines of that day) the next pass takes the
    // three younger lines.
    now += 2 * kDay;
    boot += std::chrono::hours(48);
    AppendOldLines(f, now, 1, "später");
    FireDayTimer(Pruner());
    ASSERT_TRUE(WaitUntil([&] { return !Pruner().IsRunning(); }));
    EXPECT_EQ(CountStored(f, "jünger"), 0);
    EXPECT_EQ(f.EventLines().back(),
              std::make_pair(
                  std::string("Protokoll bereinigt: 3 Einträge älter als 90 Tage gelöscht"), 0));
    // A pass with nothing to remove says nothing.
    FireDayTimer(Pruner());
    ASSERT_TRUE(WaitUntil([&] { return !Pruner().IsRunning(); }));
    EXPECT_EQ(CountPruneLines(f), 2);
    // Lines of this run and the warnings log stay.
    EXPECT_EQ(CountStored(f, "Programm erfolgreich gestartet!"), 1);
    EXPECT_EQ(test::ReadWarningRows(f.logDB).size(), 1u);
    EXPECT_TRUE(f.boxes.Boxes().empty());
}

TEST_F(LogPrunerTest, ZeroDaysKeepsEverythingAndAChangeCountsFromTheNextPass) {
    AppendOldLines(f, now - 4000 * kDay, 20, "uralt");
    AppendOldLines(f, now - 20 * kDay, 5, "jung");
    AppendOldLines(f, now - 60, 1, "zuletzt");
    f.core.SetLogKeepDays(0);
    OpenWindow();
    EXPECT_FALSE(Pruner().IsRunning());
    EXPECT_EQ(Pruner().GetBatchCount(), 0);
    EXPECT_EQ(CountStored(f, "uralt"), 20);

    f.core.SetLogKeepDays(10);
    FireDayTimer(Pruner());
    ASSERT_TRUE(WaitUntil([&] { return !Pruner().IsRunning(); }));
    EXPECT_EQ(CountStored(f, "uralt"), 0);
    EXPECT_EQ(CountStored(f, "jung"), 0);
    EXPECT_EQ(CountPruneLines(f), 1);
    EXPECT_EQ(f.EventLines().back(),
              std::make_pair(
                  std::string("Protokoll bereinigt: 25 Einträge älter als 10 Tage gelöscht"), 0));
}

// A clock two years ahead at the start, and one set ahead again while the
// server runs, delete nothing recent: the earlier lines are aged from the
// newest of them plus the time the PC has run since. Once 90 days of
// running have passed, every line older than that is gone.
TEST_F(LogPrunerTest, AClockAheadDeletesNothingRecentAndTheLogStaysBounded) {
    const int ages[] = {100, 60, 20, 5, 1, 0};  // days, oldest first
    for (const int age : ages)
        AppendOldLines(f, now - age * kDay, 2, std::to_string(age) + " Tage");
    const int recent[] = {60, 20, 5, 1, 0};
    const auto countRecent = [&](long expected) {
        for (const int age : recent)
            EXPECT_EQ(CountStored(f, std::to_string(age) + " Tage"), expected) << age;
    };
    const std::int64_t real = now;
    now += 2 * 365 * kDay;
    OpenWindow();  // the start logs its lines before the first pass
    ASSERT_TRUE(WaitUntil([&] { return !Pruner().IsRunning(); }));
    EXPECT_EQ(CountStored(f, "100 Tage"), 0);
    countRecent(2);
    EXPECT_EQ(CountStored(f, "Programm erfolgreich gestartet!"), 1);
    EXPECT_EQ(f.EventLines().back(),
              std::make_pair(
                  std::string("Protokoll bereinigt: 2 Einträge älter als 90 Tage gelöscht"), 0));

    // A day later the clock jumps ahead three more years.
    now += kDay + 3 * 365 * kDay;
    boot += std::chrono::hours(24);
    FireDayTimer(Pruner());
    ASSERT_TRUE(WaitUntil([&] { return !Pruner().IsRunning(); }));
    countRecent(2);
    EXPECT_EQ(CountStored(f, "Programm erfolgreich gestartet!"), 1);
    EXPECT_EQ(CountPruneLines(f), 1);

    // Set right, after 91 days of running: the earlier lines and this run's
    // first lines are older than 90 days and go.
    now = real + 91 * kDay;
    boot += std::chrono::hours(24 * 90);
    AppendOldLines(f, now, 1, "heute");  // the log has lines of that day
    FireDayTimer(Pruner());
    ASSERT_TRUE(WaitUntil([&] { return !Pruner().IsRunning(); }));
    countRecent(0);
    EXPECT_EQ(CountStored(f, "Programm erfolgreich gestartet!"), 0);
    EXPECT_EQ(f.EventLines().back().first.rfind("Protokoll bereinigt: ", 0), 0u);
    EXPECT_TRUE(f.boxes.Boxes().empty());
}

// A day that comes while a pass runs adds no second pass.
TEST_F(LogPrunerTest, ADayDuringAPassAddsNone) {
    AppendOldLines(f, now - 200 * kDay, 5000, "alt");
    AppendOldLines(f, now - 60, 1, "zuletzt");
    OpenWindow();
    // One turn of the event loop: the first batch, then the day.
    QCoreApplication::processEvents();
    ASSERT_GE(Pruner().GetBatchCount(), 1);
    ASSERT_TRUE(Pruner().IsRunning());
    FireDayTimer(Pruner());
    ASSERT_TRUE(WaitUntil([&] { return !Pruner().IsRunning(); }));
    EXPECT_EQ(CountStored(f, "alt"), 0);
    EXPECT_EQ(CountPruneLines(f), 1);
    EXPECT_EQ(f.EventLines().back(),
              std::make_pair(
                  std::string("Protokoll bereinigt: 5000 Einträge älter als 90 Tage gelöscht"), 0));
}

}  // namespace
}  // namespace ostrel
