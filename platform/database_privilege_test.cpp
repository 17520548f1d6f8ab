// A PostgreSQL role that may only read and change rows opens and uses the
// tables that exist; a missing table is reported, not created.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/database.h"
#include "tests/support/database_fixture.h"
#include "tests/support/pg_database.h"

namespace ostrel {
namespace {

using test::CSampleTab;

TEST(DatabasePrivilegeTest, ARoleWithoutCreateUsesTheTablesThatExist) {
    const std::string owner = test::FreshPostgresDatabase();
    if (owner.empty()) GTEST_SKIP() << "no PostgreSQL test server";
    {
        CDatabase db;
        db.OpenEx(owner);
        for (const char* table : {"[Sample]", "[User]"}) {
            CSampleTab set(&db, table);
            set.Open();
        }
    }
    const std::string connect = test::PostgresRoleWithoutCreate(owner);
    CDatabase db;
    db.OpenEx(connect);
    EXPECT_THROW(db.ExecuteSQL("CREATE TABLE [Neu] ([A] INTEGER)"), CDBException);

    for (const char* table : {"[Sample]", "[User]"}) {
        SCOPED_TRACE(table);
        CSampleTab set(&db, table);
        set.Open();
        for (int zahl = 1; zahl <= 4; ++zahl) {
            set.AddNew();
            set.m_Zahl = zahl;
            set.Update();
        }
        set.MoveFirst();
        set.Edit();
        set.m_Zahl = 10;
        set.Update();
        set.MoveNext();
        set.Delete();
        set.MoveNext();
        EXPECT_EQ(set.DeleteThroughCurrent(), 2);  // rows 10 and 3
        set.Close();
        set.Open();
        std::vector<int> rows;
        for (; !set.IsEOF(); set.MoveNext()) rows.push_back(set.m_Zahl);
        EXPECT_EQ(rows, std::vector<int>{4});
        EXPECT_EQ(set.GetRecordCount(), 1);
    }

    // A missing table cannot be made by this role: Open says it is missing.
    CSampleTab missing(&db, "[Fehlt]");
    try {
        missing.Open();
        FAIL() << "opened a missing table";
    } catch (const CDBException& e) {
        EXPECT_NE(e.m_strError.find("Fehlt"), std::string::npos) << e.m_strError;
    }
    EXPECT_FALSE(missing.IsOpen());
}

}  // namespace
}  // namespace ostrel
