// Pruning the log: CLogManager::PruneLogBatch against SQLite and PostgreSQL.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "server/measurement/mesured_data_tab.h"
#include "server/storage/log_manager.h"
#include "server/storage/log_test_support.h"
#include "tests/support/pg_database.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using test::LogRow;
using test::ReadLogRows;
using test::ReadWarningRows;
using test::RecordingContext;

// The parameter of the suite: each TEST_P below runs once per value, and SetUp picks the database
// from it.
enum class Backend { Sqlite, Postgres };

// 13.12.2004 23:45:07 in the zone of these tests: the limit of rows the
// tables call old, kMaxAge before kNow (24.12.2026 18:00:00, the time of
// the newest row in most cases).
constexpr std::time_t kLimit = 1102977907;
constexpr std::time_t kNow = 1798131600;
// 695153693 seconds. A row stamped kLimit has exactly this age at kNow and stays; one stamped a
// second earlier is older by one and goes.
constexpr std::int64_t kMaxAge = kNow - kLimit;
constexpr std::int64_t kDay = 86400;

// Two connections meet on one database here. The manager under test works through its own context,
// while m_own plants rows, empties tables and drops them behind its back. Reading back goes
// through m_connect again, so the checks see what the database holds and not what the manager
// remembers.
class LogPruningTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Sqlite) {
            m_file = m_env.Path("LogDB.db");
            m_connect = test::SqliteConnect(m_file);
        } else {
            m_connect = test::FreshPostgresDatabase();
            // Skipping inside SetUp also keeps the test body from running, so no test meets the
            // null m_context and m_manager that this path leaves.
            if (m_connect.empty()) GTEST_SKIP() << "no PostgreSQL server in this run";
        }
        m_context = std::make_unique<RecordingContext>(m_connect);
        m_manager = std::make_unique<CLogManager>(*m_context);
        m_manager->Open();
        ASSERT_TRUE(m_manager->WaitIdle());  // its worker has opened the tables
        // Opened once the worker is idle, so the tests' own statements do not run into the
        // manager's opening of the tables.
        m_own.OpenEx(m_connect);
    }

    // Appends [LogTab] rows with these time texts, the message naming each.
    void AppendLog(const std::vector<std::pair<std::string, std::string>>& rows) {
        // Rows go in one by one in the order given, and that order matters: pruning walks the
        // table as stored, not sorted by time, which several cases rely on with old rows behind
        // later ones.
        CLogMessageTab set(&m_own);
        set.Open();
        for (const auto& [time, message] : rows) {
            set.AddNew();
            set.m_Priority = 0;
            set.m_Timestamp = time;
            set.m_Message = message;
            set.Update();
        }
    }

    std::vector<std::string> Messages() {
        // Lines passed to Log are stored by the worker, so reading before it is idle could miss
        // the last ones.
        EXPECT_TRUE(m_manager->WaitIdle());  // what was logged is stored
        std::vector<std::string> messages;
        for (const LogRow& row : ReadLogRows(m_connect)) messages.push_back(row.message);
        return messages;
    }

    // Counts over a fresh connection. Any name other than "[LogTab]" counts the rows of the
    // measured data.
    long Count(const std::string& table) {
        CDatabase db;
        db.OpenEx(m_connect);
        if (table == "[LogTab]") {
            CLogMessageTab set(&db);
            set.Open();
            return set.GetRecordCount();
        }
        CMesuredDataTab set(&db);
        set.Open();
        return set.GetRecordCount();
    }

    // Appends count rows whose time text cannot be read, in one statement.
    void AppendUnreadable(int count) {
        // The recursion starts at 1 and goes on while i < count, so 499 gives the numbers 1 to 499
        // and as many rows. It yields its first row before looking at count, so count must be at
        // least 1.
        m_own.ExecuteSQL(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(count) +
            ") INSERT INTO [LogTab] ([Priority], [Timestamp], [Message]) SELECT 0, '', 'kaputt' "
            "FROM n");
    }

    // The batches that pruning takes until it removes nothing more.
    std::vector<long> PruneAll(std::int64_t now, std::int64_t maxAge, int maxRows) {
        // The closing 0 is not recorded: five old rows in batches of two give {2, 2, 1}, and a log
        // with nothing to remove gives an empty list.
        std::vector<long> batches;
        for (long removed; (removed = m_manager->PruneLogBatch(now, maxAge, maxRows)) > 0;) {
            batches.push_back(removed);
            // A bound for a prune that keeps reporting removed rows: the comparison in the test
            // then fails instead of the loop running for ever.
            if (batches.size() >= 10) break;
        }
        return batches;
    }

    // The time texts are local times, so the zone is fixed by a rule that needs no zone database.
    // In it the instant kLimit, 22:45:07 UTC, reads 23:45:07. As the first member it is set before
    // the others are built and restored after they are gone.
    test::ScopedTimeZone m_zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    test::TempEnv m_env;
    MessageBoxRecorder m_boxes;
    std::string m_file;
    std::string m_connect;
    std::unique_ptr<RecordingContext> m_context;
    // Built on *m_context and therefore declared after it: members are destroyed in reverse order,
    // so the manager goes while its context still exists.
    std::unique_ptr<CLogManager> m_manager;
    CDatabase m_own;
};

INSTANTIATE_TEST_SUITE_P(Backends, LogPruningTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
                         });

// One line of the table below. The last two members have defaults, so a case names them just when
// it needs another clock or another age.
struct PruneCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rows;  // time text, message
    int maxRows;
    std::vector<long> batches;  // what each call returns, until 0
    std::vector<std::string> kept;
    std::int64_t now = kNow;
    std::int64_t maxAge = kMaxAge;
};

TEST_P(LogPruningTest, RemovesTheOldestRowsOlderThanTheLimitInBatches) {
    // old2 lies one second before the limit and limit right on it, so the first case pins the
    // comparison: an age of kMaxAge + 1 goes, an age of kMaxAge stays.
    const std::string old1 = "01.01.2004  00:00:00", old2 = "13.12.2004  23:45:06";
    const std::string limit = "13.12.2004  23:45:07", later = "24.12.2026  18:00:00";
    // dayBefore serves the clock that is five years ahead. Against that clock it would be 1826
    // days old and fall under the 30 days; counted from the newest row it is one day old and
    // stays, while the row of 2004 goes. A row stamped future decides nothing itself: the old row
    // "c" behind it takes it along, hence 3 in one call.
    const std::string dayBefore = "23.12.2026  18:00:00", future = "24.12.2036  18:00:00";
    const std::vector<PruneCase> cases = {
        {"older rows go, the limit itself and later rows stay",
         {{old1, "a"}, {old2, "b"}, {limit, "c"}, {later, "d"}},
         100,
         {2},
         {"c", "d"}},
        {"batches of two",
         {{old1, "a"}, {old1, "b"}, {old2, "c"}, {old2, "d"}, {old2, "e"}, {later, "f"}},
         2,
         {2, 2, 1},
         {"f"}},
        {"the first row that is not older ends the walk",
         {{old1, "a"}, {later, "b"}, {old2, "c"}, {later, "d"}},
         100,
         {1},
         {"b", "c", "d"}},
        {"nothing older", {{limit, "a"}, {later, "b"}}, 100, {}, {"a", "b"}},
        {"an unreadable time goes with a later older row",
         {{old1, "a"}, {"", "b"}, {"kaputt", "c"}, {old2, "d"}, {later, "e"}},
         100,
         {4},
         {"e"}},
        {"an unreadable time before a later row stays",
         {{old1, "a"}, {"", "b"}, {later, "c"}},
         100,
         {1},
         {"b", "c"}},
        {"unreadable times before a later row stay, whatever the batch",
         {{"", "a"}, {"", "b"}, {later, "c"}},
         2,
         {},
         {"a", "b", "c"}},
        {"age counts from the newest row: with nothing newer stored, nothing goes",
         {{old1, "a"}, {old2, "b"}},
         100,
         {},
         {"a", "b"}},
        {"a clock years ahead deletes nothing recent",
         {{old1, "a"}, {dayBefore, "b"}, {later, "c"}},
         100,
         {1},
         {"b", "c"},
         kNow + 5 * 365 * kDay,
         30 * kDay},
        {"a row stamped in the future does not stop the older rows behind it",
         {{old1, "a"}, {future, "b"}, {old2, "c"}, {later, "d"}},
         100,
         {3},
         {"d"}},
    };
    for (const PruneCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty table, as a row left over from the case before could be
        // the newest one and move the limit.
        m_own.ExecuteSQL("DELETE FROM [LogTab]");
        AppendLog(c.rows);
        // PruneAll runs before Messages, so the rows compared next are those left after the last
        // batch, not after the first.
        EXPECT_EQ(PruneAll(c.now, c.maxAge, c.maxRows), c.batches);
        EXPECT_EQ(Messages(), c.kept);
    }
    EXPECT_TRUE(m_context->m_lines.empty());  // the caller logs what was removed
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

// Rows whose time cannot be read are as old as the next readable row,
// however many of them there are and wherever a batch ends.
TEST_P(LogPruningTest, UnreadableRowsBeforeReadableOnesWhateverTheBatch) {
    // A batch may be filled by unreadable rows alone, and then the row that decides over them lies
    // beyond it. The cases put that row just inside the batch, just outside it and two batches
    // further on.
    struct Case {
        int unreadable;
        const char* next;  // the readable row after them
        std::vector<long> batches;
    };
    // With 499 the readable old row is the 500th and all go in one batch. With 500 it is the
    // 501st, so a full batch goes before it and it follows alone; 1001 and the old row make 1002,
    // or 500, 500 and 2. When the next readable row is only an hour older than the newest, even a
    // full batch of unreadable rows must stay.
    const Case cases[] = {
        {499, "13.12.2004  23:45:06", {500}},
        {500, "13.12.2004  23:45:06", {500, 1}},
        {1001, "13.12.2004  23:45:06", {500, 500, 2}},
        {499, "24.12.2026  17:00:00", {}},
        {500, "24.12.2026  17:00:00", {}},
        {1001, "24.12.2026  17:00:00", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.unreadable) + " before " + c.next);
        m_own.ExecuteSQL("DELETE FROM [LogTab]");
        AppendUnreadable(c.unreadable);
        AppendLog({{c.next, "lesbar"}, {"24.12.2026  18:00:00", "neu"}});
        EXPECT_EQ(PruneAll(kNow, kMaxAge, 500), c.batches);
        const std::vector<std::string> messages = Messages();
        // Either nothing went, and both readable rows are still there besides the unreadable ones,
        // or everything before "neu" went.
        const long kept = c.batches.empty() ? c.unreadable + 2 : 1;
        EXPECT_EQ(static_cast<long>(messages.size()), kept);
        EXPECT_EQ(messages.back(), "neu");
    }
}

TEST_P(LogPruningTest, LeavesTheWarningsAndTheMeasuredValuesAlone) {
    // A [Daten] in the same database, to show that it is not touched either.
    {
        CMesuredDataTab data(&m_own);
        data.Open();
        data.AddNew();
        // A year before the limit, so a prune reaching into this table would remove the row and
        // the count below would show it.
        data.m_Timestamp = kLimit - 86400 * 365;
        data.Update();
    }
    test::AppendWarningRows(m_connect, {{"01.01.2004  00:00:00", BlackIce, "AutoWarning"}});
    AppendLog({{"01.01.2004  00:00:00", "alt"}, {"24.12.2026  18:00:00", "neu"}});

    // The result counts log rows alone: the old warning and the old measured value do not add to
    // the 1, and the second call finds nothing more.
    EXPECT_EQ(m_manager->PruneLogBatch(kNow, kMaxAge, 100), 1);
    EXPECT_EQ(m_manager->PruneLogBatch(kNow, kMaxAge, 100), 0);

    EXPECT_EQ(Messages(), std::vector<std::string>{"neu"});
    EXPECT_EQ(ReadWarningRows(m_connect).size(), 1u);
    EXPECT_EQ(Count("[Daten]"), 1);
    // The log goes on after a prune.
    m_manager->Log("weiter", kLogEvent);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"neu", "weiter"}));
}

// Zero is the answer to an empty table, to a batch size of 0, to a closed log and to one that
// never opened, and none of these may touch the row or raise a box.
TEST_P(LogPruningTest, DoesNothingWithoutAnOpenLogOrRows) {
    EXPECT_EQ(m_manager->PruneLogBatch(kNow, kMaxAge, 100), 0);  // empty table
    AppendLog({{"01.01.2004  00:00:00", "alt"}});
    EXPECT_EQ(m_manager->PruneLogBatch(kNow, kMaxAge, 0), 0);
    m_manager->Close();
    EXPECT_EQ(m_manager->PruneLogBatch(kNow, kMaxAge, 100), 0);
    // Works although the manager is closed, since the rows are read through m_connect.
    EXPECT_EQ(Messages(), std::vector<std::string>{"alt"});

    RecordingContext unreachable("DRIVER=OstrelNoSuchDriver;");
    CLogManager failed(unreachable);
    failed.Open();
    ASSERT_TRUE(failed.WaitIdle());
    // Drops whatever the failed opening has raised, so that the check below sees boxes from the
    // prune alone.
    m_boxes.Clear();
    EXPECT_EQ(failed.PruneLogBatch(kNow, kMaxAge, 100), 0);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

// A failed prune returns the same 0 as one with nothing to do, so a caller looping until 0 stops
// at the first failure. The single message box is what tells the two apart.
TEST_P(LogPruningTest, AFailureIsReportedOnceAndGivesZero) {
    AppendLog({{"01.01.2004  00:00:00", "alt"}});
    // Dropped through the second connection while the manager has the log open, so its next
    // statement fails in the database.
    m_own.ExecuteSQL("DROP TABLE [LogTab]");

    EXPECT_EQ(m_manager->PruneLogBatch(kNow, kMaxAge, 100), 0);
    EXPECT_EQ(m_boxes.Boxes(),
              (std::vector<MessageBoxRequest>{
                  {"Datenbank-Exception", ApplicationName(), MbIcon::Warning, MbButtons::Ok}}));
}

// Fills [LogTab] with old rows, then newer ones, straight through the
// database's own SQL.
void FillLog(Backend backend, const std::string& file, CDatabase& own, long oldRows, long newRows) {
    // The numbers i run from 0 to total - 1 and those below old get the old time: with 900000 and
    // 100000, row 899999 is the last old one and row 900000 the first new one. The old rows thus
    // lie in front, where pruning starts.
    const std::string total = std::to_string(oldRows + newRows);
    const std::string old = std::to_string(oldRows);
    if (backend == Backend::Sqlite) {
        // Opens the file directly, beside own, which this branch does not use. A failing ASSERT
        // returns from FillLog only, not from the test that called it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const std::string sql =
            "INSERT INTO \"LogTab\" (\"Priority\", \"Timestamp\", \"Message\") "
            "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < " +
            total + " - 1) SELECT 4, CASE WHEN i < " + old +
            " THEN '01.01.2004  00:00:00' ELSE '24.12.2026  18:00:00' END, "
            "'Nachricht kodiert ' || i FROM c";
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        // The error text belongs to the caller and is freed after the message above has used it;
        // without an error the pointer is null, which sqlite3_free ignores.
        sqlite3_free(error);
        sqlite3_close(db);
    } else {
        // A million rows take longer than the statement time-out of the
        // programs' connections; this set-up session lifts it.
        own.ExecuteSQL("SET statement_timeout = 0");
        own.ExecuteSQL(
            "INSERT INTO [LogTab] ([Priority], [Timestamp], [Message]) SELECT 4, CASE WHEN i < " +
            old +
            " THEN '01.01.2004  00:00:00' ELSE '24.12.2026  18:00:00' END, "
            "'Nachricht kodiert ' || i FROM generate_series(0, " +
            total + " - 1) AS i");
        // Refreshes the planner's statistics after the bulk insert, so the plans for pruning are
        // not made from figures of the empty table.
        own.ExecuteSQL("ANALYZE [LogTab]");
    }
}

TEST_P(LogPruningTest, AMillionRowsArePrunedInShortBatches) {
    // 900000 is a multiple of 500, so 1800 full batches remove the old rows and a short batch can
    // never be right.
    constexpr long kOld = 900000, kNew = 100000;
    constexpr int kBatch = 500;
    FillLog(GetParam(), m_file, m_own, kOld, kNew);
    m_manager->Close();
    m_manager->Open();  // a server started on that log
    ASSERT_TRUE(m_manager->WaitIdle());

    using Clock = std::chrono::steady_clock;
    long removed = 0, batches = 0;
    double longestMs = 0, totalMs = 0;
    for (;;) {
        const auto start = Clock::now();
        const long batch = m_manager->PruneLogBatch(kNow, kMaxAge, kBatch);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Leaves before the sums, so the last call, which removes nothing, does not count in the
        // figures.
        if (batch == 0) break;
        ASSERT_EQ(batch, kBatch);
        removed += batch;
        ++batches;
        longestMs = std::max(longestMs, ms);
        totalMs += ms;
    }
    // The times are printed and not checked, as they depend on the machine; the test fails on
    // wrong counts or a raised box.
    std::printf(
        "[ figures  ] %s: %ld rows removed in %ld batches of %d, longest batch %.1f ms, "
        "mean %.1f ms\n",
        GetParam() == Backend::Sqlite ? "SQLite" : "PostgreSQL", removed, batches, kBatch,
        longestMs, batches ? totalMs / double(batches) : 0.0);
    EXPECT_EQ(removed, kOld);
    EXPECT_EQ(Count("[LogTab]"), kNew);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

}  // namespace
}  // namespace ostrel
