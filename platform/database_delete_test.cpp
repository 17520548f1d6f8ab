// Deleting through CRecordset against SQLite and PostgreSQL:
// DeleteThroughCurrent removes a prefix of the set in key order, and a
// change to a row that another connection deleted fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/database.h"
#include "tests/support/database_fixture.h"

namespace ostrel {
namespace {

using test::Backend;
using test::CSampleTab;

class DeleteTest : public test::DatabaseFixture {
protected:
    static std::vector<int> Rows(CSampleTab& set) {
        std::vector<int> rows;
        for (set.MoveFirst(); !set.IsEOF(); set.MoveNext()) rows.push_back(set.m_Zahl);
        return rows;
    }
};

TEST_P(DeleteTest, DeleteThroughCurrentRemovesTheRowsUpToTheCurrentOne) {
    Fill(10);
    CSampleTab set(&m_db);
    set.Open();
    for (int i = 0; i < 3; ++i) set.MoveNext();
    ASSERT_EQ(set.m_Zahl, 4);
    EXPECT_EQ(set.DeleteThroughCurrent(), 4);
    EXPECT_THROW(set.Edit(), CDBException);  // no current row
    EXPECT_THROW(set.DeleteThroughCurrent(), CDBException);
    set.MoveFirst();
    EXPECT_EQ(set.m_Zahl, 5);
    set.MovePrev();
    EXPECT_TRUE(set.IsBOF());
    EXPECT_EQ(Rows(set), (std::vector<int>{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(set.GetRecordCount(), 6);

    // From the last row: the set is empty.
    set.MoveLast();
    EXPECT_EQ(set.DeleteThroughCurrent(), 6);
    set.MoveFirst();
    EXPECT_TRUE(set.IsBOF());
    EXPECT_TRUE(set.IsEOF());
    EXPECT_THROW(set.DeleteThroughCurrent(), CDBException);
}

TEST_P(DeleteTest, BatchesOfTheOldestRowsEmptyALargeTable) {
    const int count = 1000;
    const int batch = 300;
    Fill(count);
    CSampleTab set(&m_db);
    set.Open();
    std::vector<long> removed;
    for (set.MoveFirst(); !set.IsEOF(); set.MoveFirst()) {
        for (int i = 1; i < batch && !set.IsEOF(); ++i) set.MoveNext();
        if (set.IsEOF()) set.MoveLast();
        removed.push_back(set.DeleteThroughCurrent());
    }
    EXPECT_EQ(removed, (std::vector<long>{300, 300, 300, 100}));
    EXPECT_EQ(set.GetRecordCount(), 0);
}

TEST_P(DeleteTest, DeleteThroughCurrentCountsOnlyWhatItRemoved) {
    Fill(6);
    CSampleTab set(&m_db);
    set.Open();
    for (int i = 0; i < 3; ++i) set.MoveNext();  // row 4
    CDatabase other;
    other.OpenEx(m_connect);
    other.ExecuteSQL("DELETE FROM [Sample] WHERE [Zahl] <= 2");
    EXPECT_EQ(set.DeleteThroughCurrent(), 2);
    EXPECT_EQ(Rows(set), (std::vector<int>{5, 6}));
}

TEST_P(DeleteTest, DeleteThroughCurrentKeepsRowsOutsideTheDateRange) {
    CSampleTab set(&m_db);
    set.Open();
    const std::int64_t start = 1102977907;
    // Rows 1..6 a minute apart, and row 7 before them all.
    for (int zahl = 1; zahl <= 7; ++zahl) {
        set.AddNew();
        set.m_Zahl = zahl;
        set.m_Zeit = zahl == 7 ? start - 3600 : start + zahl * 60;
        set.Update();
    }
    set.SetDateRange("[Zeit]", start + 3 * 60, std::nullopt);
    set.Close();
    set.Open();
    set.MoveNext();  // row 4
    ASSERT_EQ(set.m_Zahl, 4);
    EXPECT_EQ(set.DeleteThroughCurrent(), 2);
    EXPECT_EQ(Rows(set), (std::vector<int>{5, 6}));
    set.SetDateRange("[Zeit]", std::nullopt, std::nullopt);
    set.Close();
    set.Open();
    EXPECT_EQ(Rows(set), (std::vector<int>{1, 2, 5, 6, 7}));
}

// The row under an Edit or a Delete is deleted through another connection
// meanwhile: the change reports it instead of passing for done.
TEST_P(DeleteTest, ChangesToARowDeletedElsewhereThrow) {
    Fill(4);
    CSampleTab set(&m_db);
    set.Open();
    set.MoveNext();  // row 2
    CDatabase other;
    other.OpenEx(m_connect);
    for (bool edit : {true, false}) {
        SCOPED_TRACE(edit ? "Edit and Update" : "Delete");
        ASSERT_TRUE(set.IsOpen());
        const int zahl = set.m_Zahl;
        other.ExecuteSQL("DELETE FROM [Sample] WHERE [Zahl] = " + std::to_string(zahl));
        try {
            if (edit) {
                set.Edit();
                set.m_Zahl = 20;
                set.Update();
            } else {
                set.Delete();
            }
            FAIL() << "no exception";
        } catch (const CDBException& e) {
            EXPECT_EQ(e.m_strError, "No rows were affected by the update or delete operation.");
            EXPECT_EQ(e.m_strStateNativeOrigin, "State:01001,Native:0,Origin:");
        }
        EXPECT_THROW(set.Edit(), CDBException);  // no current row
        set.MoveNext();                          // goes on after the vanished row
        EXPECT_EQ(set.m_Zahl, zahl + 1);
    }
    EXPECT_EQ(Rows(set), (std::vector<int>{1, 4}));

    // Appending is untouched.
    Append(set, "neu", 5);
    EXPECT_EQ(Rows(set), (std::vector<int>{1, 4, 5}));
}

INSTANTIATE_TEST_SUITE_P(Drivers, DeleteTest, testing::Values(Backend::Sqlite, Backend::Postgres),
                         test::BackendName);

}  // namespace
}  // namespace ostrel
