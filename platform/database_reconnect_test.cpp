// Restarts, stops and freezes the PostgreSQL test server, so it runs alone
// (RUN_SERIAL).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/database.h"
#include "tests/support/deadline.h"
#include "tests/support/pg_database.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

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

// Runs the test server script: "restart", "pause" (stop, keeping the data),
// "resume", "freeze" (the server accepts connections and never answers) or
// "thaw".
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

// The reconnect interval of the process while the object lives.
class ScopedReconnectInterval {
public:
    explicit ScopedReconnectInterval(std::chrono::milliseconds interval)
        : m_old(CDatabase::GetReconnectInterval()) {
        CDatabase::SetReconnectInterval(interval);
    }
    ~ScopedReconnectInterval() { CDatabase::SetReconnectInterval(m_old); }
    ScopedReconnectInterval(const ScopedReconnectInterval&) = delete;
    ScopedReconnectInterval& operator=(const ScopedReconnectInterval&) = delete;

private:
    std::chrono::milliseconds m_old;
};

// The server frozen while the object lives (or until Thaw).
class FrozenServer {
public:
    FrozenServer() { Server("freeze"); }
    ~FrozenServer() { Thaw(); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;

    void Thaw() {
        std::lock_guard lock(m_mutex);
        if (!m_frozen) return;
        Server("thaw");
        m_frozen = false;
    }

private:
    std::mutex m_mutex;
    bool m_frozen = true;
};

class DatabaseReconnectTest : public testing::Test {
protected:
    void SetUp() override {
        m_connect = test::FreshPostgresDatabase();
        if (m_connect.empty() || std::getenv("OSTREL_TEST_PG_DATADIR") == nullptr) {
            GTEST_SKIP() << "no PostgreSQL test server";
        }
        m_db.OpenEx(m_connect);
    }

    std::string m_connect;
    CDatabase m_db;
};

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

TEST_F(DatabaseReconnectTest, ServerRestartFailsOneOperationAndLosesNothingElse) {
    ScopedReconnectInterval noWait(0ms);
    CDatabase& db = m_db;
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

// A failed reconnect is not repeated within the interval: the operations
// fail at once with its exception, even when the server is back meanwhile.
TEST_F(DatabaseReconnectTest, AFailedReconnectIsRepeatedOnlyAfterTheInterval) {
    CLineTab set(&m_db);
    set.Open();
    Append(set, 1);

    Server("pause");
    EXPECT_THROW(Append(set, 2), CDBException);  // meets the dropped connection
    std::optional<CDBException> attempt;
    try {
        set.MoveLast();  // tries to reconnect at once, and fails
    } catch (const CDBException& e) {
        attempt = e;
    }
    ASSERT_TRUE(attempt);
    Server("resume");
    {
        ScopedReconnectInterval hour(1h);
        for (int i = 0; i < 2; ++i) {
            try {
                Append(set, 3);
                FAIL() << "reconnected within the interval";
            } catch (const CDBException& e) {
                EXPECT_EQ(e.m_strError, attempt->m_strError);
                EXPECT_EQ(e.m_strStateNativeOrigin, attempt->m_strStateNativeOrigin);
            }
        }
    }
    ScopedReconnectInterval noWait(0ms);
    Append(set, 4);
    EXPECT_EQ(AllRows(set), (std::vector<int>{1, 4}));
}

// A reconnect to a server that accepts the connection and never answers
// ends with the login time-out instead of hanging.
TEST_F(DatabaseReconnectTest, ReconnectToAServerThatNeverAnswersFails) {
    ScopedReconnectInterval noWait(0ms);
    CLineTab set(&m_db);
    set.Open();
    Append(set, 1);

    RestartServer();
    FrozenServer frozen;
    {
        // Only a reconnect that waited far beyond the login time-out meets
        // this.
        test::Deadline deadline(60s, [&] { frozen.Thaw(); });
        EXPECT_THROW(set.MoveLast(), CDBException);  // the dropped connection
        try {
            set.MoveLast();  // the reconnect
            ADD_FAILURE() << "reconnected to a frozen server";
        } catch (const CDBException& e) {
            EXPECT_EQ(e.m_strStateNativeOrigin.substr(0, 11), "State:08001") << e.m_strError;
        }
        EXPECT_FALSE(deadline.Dismiss()) << "the reconnect waited until the server went on";
    }
    frozen.Thaw();
    Append(set, 2);
    EXPECT_EQ(AllRows(set), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace ostrel
