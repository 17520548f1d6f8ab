// How long a connection waits: the login time-out of a connect to a host that
// accepts the TCP connection and never answers, and SQLite's busy time-out
// while another connection holds the database file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/database.h"
#include "tests/support/database_fixture.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::CSampleTab;

// A TCP port on loopback whose connections the kernel completes and nobody
// ever reads or answers.
class SilentListener {
public:
    SilentListener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_fd, 8) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { Close(); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int Port() const { return m_port; }
    // Closing resets the connections that wait in the backlog.
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(DatabaseConnectTest, ConnectToAHostThatNeverAnswersFails) {
    SilentListener listener;
    // Only a connect that waited far beyond the login time-out meets this.
    test::Deadline deadline(60s, [&] { listener.Close(); });
    CDatabase db;
    try {
        db.OpenEx("DRIVER=PostgreSQL Unicode;Servername=127.0.0.1;Port=" +
                  std::to_string(listener.Port()) + ";Database=x;UID=x;");
        FAIL() << "connected";
    } catch (const CDBException& e) {
        if (e.m_strStateNativeOrigin.find("State:IM002") == 0) {
            GTEST_SKIP() << "no psqlODBC driver";
        }
        EXPECT_EQ(e.m_strStateNativeOrigin.substr(0, 11), "State:08001") << e.m_strError;
    }
    EXPECT_FALSE(deadline.Dismiss()) << "the connect waited until the listener went away";
    EXPECT_FALSE(db.IsOpen());
}

// Another connection holds an exclusive transaction on the database file
// until the operation under test has ended, or at the latest for holdAtMost.
class SqliteBusyTest : public testing::Test {
protected:
    // Runs operation while the file is held; true when it succeeded.
    template <class F>
    bool WhileHeld(std::chrono::milliseconds holdAtMost, F&& operation) {
        CDatabase holder;
        holder.OpenEx(test::SqliteConnect(m_file));
        holder.ExecuteSQL("BEGIN EXCLUSIVE TRANSACTION");
        test::Deadline release(holdAtMost, [&] { holder.ExecuteSQL("COMMIT"); });
        bool succeeded = false;
        try {
            operation();
            succeeded = true;
        } catch (const CDBException& e) {
            EXPECT_EQ(e.m_strError, "database is locked (5)");
        }
        if (!release.Dismiss()) holder.ExecuteSQL("COMMIT");
        return succeeded;
    }

    void SetUp() override {
        CDatabase db;
        db.OpenEx(test::SqliteConnect(m_file));
        CSampleTab create(&db);
        create.Open();  // the table exists before the file is held
    }

    void WriteDataSource(const std::string& name, const std::string& extra) {
        std::ofstream(m_env.Path(".odbc.ini"), std::ios::app)
            << "[" << name << "]\nDriver=SQLite3\nDatabase=" << m_file << "\n"
            << extra << "\n";
    }

    test::TempEnv m_env;
    const std::string m_file = m_env.Path("data/busy.sqlite");
};

// The default busy time-out is far below the 30 s of the holder: the insert
// fails while the file is held. A Timeout of the connect string or the data
// source is kept: 60 s outlast a holder of 3 s, and the insert is stored.
TEST_F(SqliteBusyTest, InsertFailsSoonUnlessATimeoutIsNamed) {
    WriteDataSource("OSTREL_BUSY_DEFAULT", "");
    WriteDataSource("OSTREL_BUSY_LONG", "Timeout=60000\n");
    struct Case {
        std::string connect;
        std::chrono::milliseconds hold;
        bool stored;
    };
    const Case cases[] = {
        {test::SqliteConnect(m_file), 30s, false},
        {"DSN=OSTREL_BUSY_DEFAULT", 30s, false},
        {test::SqliteConnect(m_file) + "Timeout=60000;", 3s, true},
        {"DSN=OSTREL_BUSY_LONG", 3s, true},
    };
    for (const Case& c : cases) {
        CDatabase db;
        db.OpenEx(c.connect);
        CSampleTab set(&db);
        set.Open();
        const bool stored = WhileHeld(c.hold, [&] {
            set.AddNew();
            set.m_Zahl = 1;
            set.Update();
        });
        EXPECT_EQ(stored, c.stored) << c.connect;
    }
}

// Connecting and opening a set while the file is held: the connect does
// not wait, the Open fails.
TEST_F(SqliteBusyTest, OpeningWhileHeldFailsSoon) {
    CDatabase db;
    const bool opened = WhileHeld(30s, [&] {
        db.OpenEx(test::SqliteConnect(m_file));
        CSampleTab set(&db);
        set.Open();
    });
    EXPECT_FALSE(opened);
    EXPECT_TRUE(db.IsOpen());
}

}  // namespace
}  // namespace ostrel
