// CRecordset::SetDateRange against SQLite and PostgreSQL: the rows of a
// range in key order, over several pages, whichever way the stored dates
// were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/database.h"
#include "tests/support/database_fixture.h"
#include "tests/support/scoped_time_zone.h"

namespace ostrel {
namespace {

using test::Backend;
using test::CSampleTab;

// 13.12.2004 22:45:07 UTC, 23:45:07 in the zone of the tests.
constexpr std::int64_t kStart = 1102977907;
// FillRows goes on with the literal keys 601 to 604, so changing this count leaves a gap or
// duplicates and breaks the expected spans.
constexpr int kSqlRows = 600;

// Row i is stored with time At(i), so a row number doubles as a range end: At(5) is 1102977907 +
// 300, or 23:50:07 in the tests' zone.
std::int64_t At(int minute) {
    return kStart + minute * 60;
}

class DateRangeTest : public test::DatabaseFixture {
protected:
    // A skip raised in the base SetUp only returns from that function, so it has to be checked
    // here before the database is touched.
    void SetUp() override {
        test::DatabaseFixture::SetUp();
        if (IsSkipped()) return;
        FillRows();
    }

    // Rows 1..600 written by SQL (date texts without a fraction in SQLite),
    // rows 601..603 through the record set (with one), and row 604 whose
    // time lies between rows 100 and 101 though its key is the last.
    void FillRows() {
        // Opening the set makes sure the table exists before the plain INSERT below names it.
        CSampleTab set(&m_db);
        set.Open();
        // Both expressions count from kStart as local wall-clock time. Row 15 already falls on the
        // next day, at 00:00:07.
        const std::string minutes =
            GetParam() == Backend::Sqlite
                ? "datetime('2004-12-13 23:45:07', '+' || i || ' minutes')"
                : "TIMESTAMP '2004-12-13 23:45:07' + i * INTERVAL '1 minute'";
        // The recursion starts at 1 and stops once i reaches kSqlRows, which gives 600 rows whose
        // insertion order follows their time.
        m_db.ExecuteSQL(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kSqlRows) + ") INSERT INTO [Sample] ([Zahl], [Zeit]) " + "SELECT i, " +
            minutes + " FROM n");
        for (int zahl : {601, 602, 603, 604}) {
            set.AddNew();
            set.m_Zahl = zahl;
            set.m_Zeit = zahl == 604 ? At(100) + 30 : At(zahl);
            set.Update();
        }
    }

    static std::vector<int> Forward(CSampleTab& set) {
        std::vector<int> rows;
        for (set.MoveFirst(); !set.IsEOF(); set.MoveNext()) rows.push_back(set.m_Zahl);
        return rows;
    }

    // Each row is put in front, so a walk from the last row to the first yields ascending order
    // and compares with the same expected list as Forward.
    static std::vector<int> Backward(CSampleTab& set) {
        std::vector<int> rows;
        for (set.MoveLast(); !set.IsBOF(); set.MovePrev()) rows.insert(rows.begin(), set.m_Zahl);
        return rows;
    }

    // Constructed with the fixture, hence in force before SetUp writes any row. In December it is
    // one hour ahead of UTC, which makes the local texts in FillRows equal to kStart.
    test::ScopedTimeZone m_zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

// Both ends are included; a first above last gives an empty list.
std::vector<int> Span(int first, int last) {
    std::vector<int> rows;
    for (int i = first; i <= last; ++i) rows.push_back(i);
    return rows;
}

// Appends without sorting, because row 604 is expected last by its key although its time is
// earlier.
std::vector<int> Joined(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_P(DateRangeTest, HoldsTheRowsWithinTheRangeInKeyOrder) {
    struct Case {
        const char* what;
        std::optional<std::int64_t> from, to;
        std::vector<int> rows;
    };
    // Both ends are inclusive. At(100) stops 30 seconds short of row 604, and adding 30 takes it
    // in. At(5) + 1 to At(6) - 1 covers seconds 301 to 359 after kStart, where no row lies.
    const std::vector<Case> cases = {
        {"no range", std::nullopt, std::nullopt, Span(1, 604)},
        {"from only", At(300), std::nullopt, Span(300, 603)},
        {"to only", std::nullopt, At(100), Span(1, 100)},
        {"to reaches the late row", std::nullopt, At(100) + 30, Joined(Span(1, 100), {604})},
        {"both ends, many pages", At(2), At(599), Joined(Span(2, 599), {604})},
        {"one row written by SQL", At(5), At(5), {5}},
        {"one row written by the set", At(602), At(602), {602}},
        {"between two rows", At(5) + 1, At(6) - 1, {}},
        {"from after to", At(10), At(9), {}},
        {"after the last row", At(700), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSampleTab set(&m_db);
        set.SetDateRange("[Zeit]", c.from, c.to);
        set.Open();
        // Checked straight after Open, before any move: only an empty range starts at the end.
        EXPECT_EQ(set.IsEOF(), c.rows.empty());
        EXPECT_EQ(set.GetRecordCount(), static_cast<long>(c.rows.size()));
        EXPECT_EQ(Forward(set), c.rows);
        EXPECT_EQ(Backward(set), c.rows);
        if (c.rows.empty()) {
            EXPECT_TRUE(set.IsBOF());
            EXPECT_TRUE(set.IsEOF());
        }
    }
}

TEST_P(DateRangeTest, TakesEffectAtTheNextOpenAndCanBeLifted) {
    CSampleTab set(&m_db);
    set.Open();
    set.SetDateRange("[Zeit]", At(10), At(12));
    EXPECT_EQ(set.GetRecordCount(), 604);  // the open set keeps its rows
    set.Close();
    set.Open();
    EXPECT_EQ(Forward(set), Span(10, 12));
    EXPECT_EQ(set.m_Zeit, At(12));  // members keep the last row after EOF

    // Rows appended after Open lie past the range's keys: not reached, in
    // the range or not, until the next Open.
    set.AddNew();
    set.m_Zahl = 1000;
    set.m_Zeit = At(11) + 5;
    set.Update();
    set.AddNew();
    set.m_Zahl = 1001;
    set.m_Zeit = At(50);
    set.Update();
    set.MoveLast();
    EXPECT_EQ(set.m_Zahl, 12);
    // Reopening takes in row 1000, whose time lies between rows 11 and 12 but whose key puts it
    // after 12. Row 1001, at minute 50, stays out.
    set.Close();
    set.Open();
    EXPECT_EQ(Forward(set), Joined(Span(10, 12), {1000}));

    // Two empty ends lift the range, again only from the next Open: 604 rows plus the two appended
    // make 606.
    set.SetDateRange("[Zeit]", std::nullopt, std::nullopt);
    set.Close();
    set.Open();
    EXPECT_EQ(set.GetRecordCount(), 606);
}

// Ends given as wall-clock times reach to the last date a column can hold.
TEST_P(DateRangeTest, WallClockEndsUpToTheLastDay) {
    // The local time of At(5): 22:50:07 UTC plus one hour.
    const odbc::LocalFields row5{2004, 12, 13, 23, 50, 7};
    struct Case {
        const char* what;
        std::optional<odbc::LocalFields> from, to;
        std::vector<int> rows;
    };
    const std::vector<Case> cases = {
        {"one row", row5, row5, {5}},
        {"to the last second of 9999", row5, odbc::LocalFields{9999, 12, 31, 23, 59, 59},
         Span(5, 604)},
        {"from the first second of 9999", odbc::LocalFields{9999, 1, 1, 0, 0, 0}, std::nullopt, {}},
        {"to the year 1970", std::nullopt, odbc::LocalFields{1970, 1, 1, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSampleTab set(&m_db);
        set.SetLocalDateRange("[Zeit]", c.from, c.to);
        set.Open();
        EXPECT_EQ(set.GetRecordCount(), static_cast<long>(c.rows.size()));
        std::vector<int> rows = Forward(set);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.rows);
    }
}

TEST_P(DateRangeTest, OpenRefusesAColumnThatIsNoDateColumn) {
    // SetDateRange takes these names without complaint; the column is checked in Open, which
    // throws and leaves the set closed.
    for (const char* column : {"[Zahl]", "[Name]", "[Nirgends]"}) {
        CSampleTab set(&m_db);
        set.SetDateRange(column, At(1), std::nullopt);
        EXPECT_THROW(set.Open(), std::invalid_argument) << column;
        EXPECT_FALSE(set.IsOpen());
    }
    CSampleTab set(&m_db);
    set.SetDateRange("Zeit", At(1), At(1));  // brackets are optional
    set.Open();
    EXPECT_EQ(Forward(set), std::vector<int>{1});
}

// Every test runs once per backend, and FillRows picks its date expression by the same parameter.
INSTANTIATE_TEST_SUITE_P(Drivers, DateRangeTest,
                         testing::Values(Backend::Sqlite, Backend::Postgres), test::BackendName);

}  // namespace
}  // namespace ostrel
