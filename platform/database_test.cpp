/*
 * Exercises CDatabase and CRecordset through real drivers: walking, adding, editing, deleting,
 * value conversion and errors. The DatabaseTest cases run once per back end listed near the end,
 * on the connection m_db, and get their rows through Fill, Append, AddNew or ExecuteSQL. Many
 * close and re-open the set before checking, so that the values come from the table and not from
 * members just assigned. The DatabaseErrorTest cases make their own CDatabase, since there the
 * connection itself has to fail.
 */
#include "platform/database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/database_fixture.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using test::Backend;
using test::BackendName;
using test::CSampleTab;

// The date column of CSampleTab read as the text the database holds.
class CSampleTimeText : public CRecordset {
public:
    explicit CSampleTimeText(CDatabase* db) : CRecordset(db) {}
    std::string m_Zeit;

protected:
    std::string GetDefaultSQL() override { return "[Sample]"; }
    // Binding the date column as text shows the stored characters, without the conversion to
    // seconds that a date field goes through.
    void DoFieldExchange(CFieldExchange* pFX) override { RFX_Text(pFX, "[Zeit]", m_Zeit); }
};

using DatabaseTest = test::DatabaseFixture;

TEST_P(DatabaseTest, EmptyTableIsCreatedAndSitsAtBothEnds) {
    CSampleTab set(&m_db);
    set.Open();
    EXPECT_TRUE(set.IsOpen());
    // One for each column named in the INSERT below.
    EXPECT_EQ(set.m_nFields, 5);
    EXPECT_TRUE(set.IsBOF());
    EXPECT_TRUE(set.IsEOF());
    EXPECT_EQ(set.GetRecordCount(), 0);
    // With no rows, moving must not throw and must leave both end flags set.
    set.MoveLast();
    EXPECT_TRUE(set.IsBOF());
    set.MoveNext();
    EXPECT_TRUE(set.IsEOF());
    // The table exists now, with its columns under their own names.
    m_db.ExecuteSQL(
        "INSERT INTO [Sample] ([Name], [Zahl], [Klein], [Wert], [Zeit]) "
        "VALUES ('x', 1, 2, 3.5, '2004-12-13 23:45:07')");
    // Re-opening runs the query again; the set was opened while the table was still empty.
    set.Close();
    set.Open();
    EXPECT_FALSE(set.IsEOF());
    EXPECT_EQ(set.m_Zahl, 1);
    EXPECT_EQ(set.m_Klein, 2);
    // 3.5 has an exact binary form, so comparing floats for equality holds here.
    EXPECT_EQ(set.m_Wert, 3.5f);
}

TEST_P(DatabaseTest, WalksForwardsAndBackwardsOverManyPages) {
    const int count = 700;
    Fill(count);
    CSampleTab set(&m_db);
    set.Open();
    EXPECT_EQ(set.GetRecordCount(), count);

    std::vector<int> forward;
    // Fill numbers the rows from 1, so index i must hold i + 1. A skipped or repeated row at a
    // page border would shift the rest.
    for (; !set.IsEOF(); set.MoveNext()) forward.push_back(set.m_Zahl);
    ASSERT_EQ(forward.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(forward[i], i + 1);
    // Running off the end sets only the end flag; both flags together mean an empty set.
    EXPECT_FALSE(set.IsBOF());
    set.MoveNext();  // stays at the end
    EXPECT_TRUE(set.IsEOF());
    set.MovePrev();  // back from the end onto the last row
    EXPECT_FALSE(set.IsEOF());
    EXPECT_EQ(set.m_Zahl, count);

    std::vector<int> backward;
    for (set.MoveLast(); !set.IsBOF(); set.MovePrev()) backward.push_back(set.m_Zahl);
    ASSERT_EQ(backward.size(), static_cast<std::size_t>(count));
    // Index 0 holds 700 and index 699 holds 1.
    for (int i = 0; i < count; ++i) ASSERT_EQ(backward[i], count - i);
    EXPECT_FALSE(set.IsEOF());
    set.MovePrev();  // stays at the beginning
    EXPECT_TRUE(set.IsBOF());
    set.MoveNext();  // onto the first row
    EXPECT_FALSE(set.IsBOF());
    EXPECT_EQ(set.m_Zahl, 1);

    // Changing direction in the middle of a page.
    for (int i = 0; i < 300; ++i) set.MoveNext();
    // The walk began on row 1, so 300 steps lead to 301, and two steps back to 299.
    EXPECT_EQ(set.m_Zahl, 301);
    set.MovePrev();
    set.MovePrev();
    EXPECT_EQ(set.m_Zahl, 299);
}

TEST_P(DatabaseTest, AppendedRowIsTheLastAndThePositionStays) {
    CSampleTab set(&m_db);
    set.Open();
    Append(set, "erste", 1);
    set.MoveFirst();
    EXPECT_EQ(set.m_Zahl, 1);
    // The set stands on row 1 while row 2 is added, which shows that Append does not move it.
    Append(set, "zweite", 2);
    // After Update the members hold the row that was current before AddNew.
    EXPECT_EQ(set.m_Name, "erste");
    EXPECT_EQ(set.m_Zahl, 1);
    set.AddNew();
    EXPECT_EQ(set.m_Name, "");  // a new row starts empty
    EXPECT_EQ(set.m_Zahl, 0);
    set.m_Zahl = 3;
    set.Update();
    // The new row was not made current by Update, so it has to be reached by moving.
    set.MoveLast();
    EXPECT_EQ(set.m_Zahl, 3);
    set.MovePrev();
    EXPECT_EQ(set.m_Zahl, 2);
    EXPECT_EQ(set.m_Name, "zweite");
    set.MovePrev();
    EXPECT_EQ(set.m_Zahl, 1);
    set.MovePrev();
    EXPECT_TRUE(set.IsBOF());
    EXPECT_EQ(set.GetRecordCount(), 3);
}

TEST_P(DatabaseTest, AppendWhileWalkingIsReachedByMoveNext) {
    Fill(3);
    CSampleTab set(&m_db);
    set.Open();
    set.MoveLast();
    Append(set, "neu", 4);
    // The set stood on the last row when the new one was added. MoveNext must find it without a
    // re-open instead of reporting the end.
    set.MoveNext();
    ASSERT_FALSE(set.IsEOF());
    EXPECT_EQ(set.m_Zahl, 4);
}

TEST_P(DatabaseTest, EditChangesAndDeleteRemovesTheCurrentRow) {
    Fill(5);
    CSampleTab set(&m_db);
    set.Open();
    set.MoveNext();  // row 2
    set.Edit();
    set.m_Name = "geändert";
    set.m_Zahl = 20;
    set.Update();
    EXPECT_EQ(set.m_Zahl, 20);
    set.MoveNext();  // row 3
    // Delete leaves the set on the gap of row 3, so one MoveNext gives row 4 and not row 5.
    set.Delete();
    set.MoveNext();  // the row after the deleted one
    EXPECT_EQ(set.m_Zahl, 4);
    set.MoveFirst();
    set.Delete();
    EXPECT_THROW(set.Edit(), CDBException);  // no current row after Delete
    // Moving makes a row current again, here row 2, as row 1 has just been deleted.
    set.MoveFirst();

    std::vector<std::pair<std::string, int>> rows;
    for (; !set.IsEOF(); set.MoveNext()) rows.emplace_back(set.m_Name, set.m_Zahl);
    // Of the rows 1 to 5, 1 and 3 are gone and 2 has become 20.
    std::vector<std::pair<std::string, int>> expected = {{"geändert", 20}, {"row", 4}, {"row", 5}};
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(set.GetRecordCount(), 3);

    set.Close();
    set.Open();  // the changes are in the table
    set.MoveNext();
    set.MoveNext();
    EXPECT_EQ(set.m_Zahl, 5);
    set.MovePrev();
    set.MovePrev();
    EXPECT_EQ(set.m_Name, "geändert");
}

TEST_P(DatabaseTest, RowsFromAnotherConnectionAreSeen) {
    CSampleTab set(&m_db);
    set.Open();
    CDatabase other;
    // A second connection to the same database, so its rows can reach the first set only through
    // the database.
    other.OpenEx(m_connect);
    CSampleTab writer(&other);
    writer.Open();
    Append(writer, "von drüben", 7);

    set.MoveLast();  // a new query sees the row
    EXPECT_EQ(set.m_Zahl, 7);
    Append(writer, "noch einer", 8);
    set.Close();
    set.Open();  // re-opening re-reads
    // Opening puts the set on the first row, which is the 7 although 8 was added last.
    EXPECT_EQ(set.m_Zahl, 7);
    set.MoveNext();
    EXPECT_EQ(set.m_Name, "noch einer");
    EXPECT_EQ(set.GetRecordCount(), 2);
}

TEST_P(DatabaseTest, ValuesRoundTrip) {
    struct Case {
        std::string name;
        std::int32_t zahl;
        std::uint8_t klein;
        float wert;
    };
    // The cases cover both ends of the 32-bit range, the byte values 0, 128 and 255, an empty
    // text, and characters of two to four UTF-8 bytes. The smallest integer is written as a
    // subtraction because 2147483648 does not fit an int.
    const std::vector<Case> cases = {
        {"Grüße aus Köln: ÄÖÜ äöü ß €", -2147483647 - 1, 0, -40.25f},
        {"", 2147483647, 255, 1013.7f},
        {"日本語 😀", 0, 128, 0.0f},
    };
    CSampleTab set(&m_db);
    set.Open();
    std::int64_t when = 1102977907;  // some moment of 2004
    for (const Case& c : cases) {
        set.AddNew();
        set.m_Name = c.name;
        set.m_Zahl = c.zahl;
        set.m_Klein = c.klein;
        set.m_Wert = c.wert;
        // Each row gets its own second, so a date read from the wrong row would show. The reading
        // loop starts from the same value and counts along.
        set.m_Zeit = when++;
        set.Update();
    }
    set.Close();
    set.Open();
    when = 1102977907;
    for (const Case& c : cases) {
        ASSERT_FALSE(set.IsEOF());
        EXPECT_EQ(set.m_Name, c.name);
        EXPECT_EQ(set.m_Zahl, c.zahl);
        EXPECT_EQ(set.m_Klein, c.klein);
        EXPECT_EQ(set.m_Wert, c.wert);
        EXPECT_EQ(set.m_Zeit, when++);
        set.MoveNext();
    }
    EXPECT_TRUE(set.IsEOF());
}

using test::ScopedTimeZone;

TEST_P(DatabaseTest, DateTimeIsStoredAsLocalTime) {
    // In a POSIX zone string the sign is reversed: CET-1 lies one hour ahead of UTC. Summer time,
    // two hours ahead, runs from the last Sunday of March to the last Sunday of October.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::int64_t winter = 1102977907;  // 13.12.2004 22:45:07 UTC
    const std::int64_t summer = 1090359000;  // 20.07.2004 21:30:00 UTC
    CSampleTab set(&m_db);
    set.Open();
    for (std::int64_t t : {winter, summer}) {
        set.AddNew();
        set.m_Zeit = t;
        set.Update();
    }
    CSampleTimeText text(&m_db);
    text.Open();
    // 22:45:07 UTC is 23:45:07 in winter; the summer moment 21:30:00 becomes 23:30:00. The first
    // 19 characters hold date and time to the second, so a fraction added by a driver does not
    // matter.
    EXPECT_EQ(text.m_Zeit.substr(0, 19), "2004-12-13 23:45:07");
    text.MoveNext();
    EXPECT_EQ(text.m_Zeit.substr(0, 19), "2004-07-20 23:30:00");

    set.Close();
    set.Open();
    // Reading must undo the shift with the offset valid on that date, not the one valid today.
    EXPECT_EQ(set.m_Zeit, winter);
    set.MoveNext();
    EXPECT_EQ(set.m_Zeit, summer);
}

TEST_P(DatabaseTest, LongTextsAreCutToTheColumnLength) {
    struct Case {
        std::string written;
        std::string stored;
    };
    std::string umlauts;
    // Each ä takes two bytes in UTF-8, so 300 make 600 bytes. The expected 255 characters are 510
    // bytes; a cut counted in bytes would keep only 127 and split the next.
    for (int i = 0; i < 300; ++i) umlauts += "ä";
    const std::vector<Case> cases = {
        {std::string(300, 'x'), std::string(255, 'x')},
        {umlauts, umlauts.substr(0, 255 * 2)},  // characters, not bytes
        {std::string(255, 'y'), std::string(255, 'y')},
    };
    CSampleTab set(&m_db);
    set.Open();
    for (const Case& c : cases) {
        set.AddNew();
        set.m_Name = c.written;
        set.Update();
    }
    set.Close();
    set.Open();
    for (const Case& c : cases) {
        EXPECT_EQ(set.m_Name, c.stored);
        set.MoveNext();
    }
}

// Rows of a table made elsewhere whose text outgrows the binding's room are
// read value by value: the whole text, NULL numbers and dates as 0.
TEST_P(DatabaseTest, OversizedTextsAndNullsFromElsewhereAreRead) {
    m_db.ExecuteSQL(
        "CREATE TABLE [Fremd] ([ID] INTEGER PRIMARY KEY, [Name] TEXT, [Zahl] INTEGER, "
        "[Klein] SMALLINT, [Wert] REAL, [Zeit] TIMESTAMP)");
    const std::string longText(3000, 'L');
    // Columns left out of the INSERT are NULL: here Klein, Wert and Zeit, in row 2 Zahl as well.
    m_db.ExecuteSQL("INSERT INTO [Fremd] ([ID], [Name], [Zahl]) VALUES (1, 'kurz', 1)");
    m_db.ExecuteSQL("INSERT INTO [Fremd] ([ID], [Name]) VALUES (2, '" + longText + "')");
    m_db.ExecuteSQL("INSERT INTO [Fremd] ([ID], [Name], [Zahl]) VALUES (3, 'auch kurz', 3)");
    CSampleTab set(&m_db, "[Fremd]");
    set.Open();
    set.MoveNext();
    // All 3000 characters must arrive; the cut to 255 applies to writing through the set.
    EXPECT_EQ(set.m_Name, longText);
    EXPECT_EQ(set.m_Zahl, 0);
    EXPECT_EQ(set.m_Klein, 0);
    EXPECT_EQ(set.m_Wert, 0.0f);
    EXPECT_EQ(set.m_Zeit, 0);
    set.MoveNext();
    EXPECT_EQ(set.m_Name, "auch kurz");
    // Row 3 was read normally again after the long one, and going back must fetch the long text
    // whole a second time.
    set.MovePrev();
    EXPECT_EQ(set.m_Name, longText);
}

TEST_P(DatabaseTest, ReservedAndMixedCaseNamesAreQuoted) {
    // User is a reserved word in PostgreSQL, which also folds unquoted names to lower case. The
    // brackets must therefore work as quotes on both back ends, in the set's own statements and in
    // ExecuteSQL.
    CSampleTab set(&m_db, "[User]");
    set.Open();
    Append(set, "Admin", 1);
    m_db.ExecuteSQL("UPDATE [User] SET [Zahl] = 2 WHERE [Name] = 'Admin'");
    set.Close();
    set.Open();
    EXPECT_EQ(set.m_Name, "Admin");
    EXPECT_EQ(set.m_Zahl, 2);
}

TEST_P(DatabaseTest, TableWithoutIdColumnIsUsable) {
    m_db.ExecuteSQL(
        "CREATE TABLE [Alt] ([Name] VARCHAR(255), [Zahl] INTEGER, [Klein] SMALLINT, "
        "[Wert] REAL, [Zeit] TIMESTAMP)");
    m_db.ExecuteSQL("INSERT INTO [Alt] ([Name], [Zahl]) VALUES ('a', 1)");
    m_db.ExecuteSQL("INSERT INTO [Alt] ([Name], [Zahl]) VALUES ('b', 2)");
    // This table has no ID column to tell rows apart or order them, yet walking, appending and
    // editing must work.
    CSampleTab set(&m_db, "[Alt]");
    set.Open();
    EXPECT_EQ(set.m_Name, "a");
    Append(set, "c", 3);
    set.MoveLast();
    EXPECT_EQ(set.m_Zahl, 3);
    set.MovePrev();
    EXPECT_EQ(set.m_Zahl, 2);
    set.Edit();
    set.m_Zahl = 22;
    set.Update();
    set.Close();
    set.Open();
    set.MoveNext();
    // The edited row must still come second after re-opening, not move behind the 3.
    EXPECT_EQ(set.m_Zahl, 22);
}

TEST_P(DatabaseTest, DriverErrorsCarryStateNativeAndOrigin) {
    try {
        m_db.ExecuteSQL("SELECT * FROM [NoSuchTable]");
        // Reached only if the statement succeeds; without it a missing exception would pass
        // unnoticed.
        FAIL() << "no exception";
    } catch (const CDBException& e) {
        EXPECT_FALSE(e.m_strError.empty());
        // Bracketed origin parts belong in m_strStateNativeOrigin, so the message must not begin
        // with one.
        EXPECT_NE(e.m_strError.front(), '[');
        EXPECT_NE(e.m_strError.find("NoSuchTable"), std::string::npos) << e.m_strError;
        EXPECT_TRUE(
            std::regex_match(e.m_strStateNativeOrigin,
                             std::regex(R"(State:[0-9A-Z]{5},Native:-?\d+,Origin:(\[[^\]]+\])*)")))
            << e.m_strStateNativeOrigin;
    }
}

TEST_P(DatabaseTest, OperationsOnAClosedSetThrow) {
    CSampleTab set(&m_db);
    EXPECT_FALSE(set.IsOpen());
    EXPECT_THROW(set.MoveFirst(), CDBException);
    set.Open();
    // The set is open here; Update throws because no AddNew or Edit came before it.
    EXPECT_THROW(set.Update(), CDBException);  // neither AddNew nor Edit
    set.Close();
    EXPECT_FALSE(set.IsOpen());
    EXPECT_THROW(set.AddNew(), CDBException);
    m_db.Close();
    EXPECT_FALSE(m_db.IsOpen());
    // Once its database is closed, a set cannot be opened either.
    EXPECT_THROW(set.Open(), CDBException);
}

// Each TEST_P above runs once for each value here, and BackendName supplies the name suffix.
INSTANTIATE_TEST_SUITE_P(Drivers, DatabaseTest, testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendName);

TEST(DatabaseErrorTest, MissingDataSource) {
    test::TempEnv env;  // no ~/.odbc.ini
    CDatabase db;
    try {
        db.OpenEx("DSN=HALVANE_NO_SUCH_SOURCE");
        FAIL() << "no exception";
    } catch (const CDBException& e) {
        // The driver manager reports this itself before any driver is loaded, so text, state and
        // origin can be compared exactly.
        EXPECT_EQ(e.m_strError, "Data source name not found and no default driver specified");
        EXPECT_EQ(e.m_strStateNativeOrigin,
                  "State:IM002,Native:0,Origin:[unixODBC][Driver Manager]");
        EXPECT_STREQ(e.what(), e.m_strError.c_str());
    }
    // A failed OpenEx must leave the object closed.
    EXPECT_FALSE(db.IsOpen());
}

TEST(DatabaseErrorTest, SqliteFileThatCannotBeOpened) {
    test::TempEnv env;
    CDatabase db;
    try {
        // SQLite creates a missing file but not its folders, so opening fails.
        db.OpenEx(test::SqliteConnect(env.Path("missing-folder/x/db.sqlite")));
        FAIL() << "no exception";
    } catch (const CDBException& e) {
        EXPECT_FALSE(e.m_strError.empty());
        // The origin may be any text here; only state and native code have a checked form.
        EXPECT_TRUE(std::regex_match(e.m_strStateNativeOrigin,
                                     std::regex(R"(State:[0-9A-Z]{5},Native:-?\d+,Origin:.*)")))
            << e.m_strStateNativeOrigin;
    }
}

}  // namespace
}  // namespace ostrel
