// Restarts and stops the PostgreSQL test server, so it runs alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/database.h"
#include "tests/support/pg_database.h"

namespace ostrel {
namespace {

class CLineTab : public CRecordset {
public:
    explicit CLineTab(CDatabase* db) : CRecordset(db) {}
    std::string m_Text;
    std::int32_t m_Nr = 0;

protected:
    std::string GetDefaultSQL() override { return "[Lines]"; }
    void DoFieldExchange(CFieldExchange* pFX) override {
        RFX_Text(pFX, "[Text]", m_Text);
        RFX_Int(pFX, "[Nr]", m_Nr);
    }
};

// Runs the test server script: "restart", "pause" (stop, keeping the data)
// or "resume".
void Server(const std::string& action) {
    const char* data = std::getenv("OSTREL_TEST_PG_DATADIR");
    ASSERT_NE(data, nullptr);
    std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "scripts/pg-test-server.sh";
    std::string command = script.string() + " " + action + " '" + data + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void RestartServer() {
    Server("restart");
}

void Append(CLineTab& set, int nr) {
    set.AddNew();
    set.m_Text = "Zeile " + std::to_string(nr);
    set.m_Nr = nr;
    set.Update();
}

std::vector<int> AllRows(CLineTab& set) {
    std::vector<int> rows;
    for (set.MoveFirst(); !set.IsEOF(); set.MoveNext()) rows.push_back(set.m_Nr);
    return rows;
}

TEST(DatabaseReconnectTest, ServerRestartFailsOneOperationAndLosesNothingElse) {
    std::string connect = test::FreshPostgresDatabase();
    if (connect.empty() || std::getenv("OSTREL_TEST_PG_DATADIR") == nullptr) {
        GTEST_SKIP() << "no PostgreSQL test server";
    }
    CDatabase db;
    db.OpenEx(connect);
    CLineTab set(&db);
    set.Open();
    for (int nr = 1; nr <= 3; ++nr) Append(set, nr);

    // A read meets the dropped connection, the next one reconnects.
    RestartServer();
    EXPECT_THROW(set.MoveLast(), CDBException);
    set.MoveLast();
    EXPECT_EQ(set.m_Nr, 3);
    set.MovePrev();
    EXPECT_EQ(set.m_Nr, 2);

    // A write meets it: that row is reported lost, the next one is stored.
    RestartServer();
    EXPECT_THROW(Append(set, 4), CDBException);
    Append(set, 5);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_TRUE(set.IsOpen());
    EXPECT_EQ(AllRows(set), (std::vector<int>{1, 2, 3, 5}));

    // The connection itself reconnects too.
    RestartServer();
    EXPECT_THROW(db.ExecuteSQL("UPDATE [Lines] SET [Nr] = 6 WHERE [Nr] = 5"), CDBException);
    db.ExecuteSQL("UPDATE [Lines] SET [Nr] = 6 WHERE [Nr] = 5");
    set.Close();
    set.Open();
    EXPECT_EQ(AllRows(set), (std::vector<int>{1, 2, 3, 6}));
    EXPECT_EQ(set.GetRecordCount(), 4);

    // While the server is down every operation fails, and the set and the
    // connection stay open; once it is back the next operation works.
    Server("pause");
    EXPECT_THROW(Append(set, 7), CDBException);
    EXPECT_THROW(set.MoveLast(), CDBException);  // reconnecting fails
    EXPECT_THROW(set.MoveFirst(), CDBException);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_TRUE(set.IsOpen());
    Server("resume");
    Append(set, 8);
    EXPECT_EQ(AllRows(set), (std::vector<int>{1, 2, 3, 6, 8}));
}

}  // namespace
}  // namespace ostrel
