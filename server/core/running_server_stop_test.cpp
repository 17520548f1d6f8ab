// The shut-down with a client's request in flight: the service (RunService
// on the fixture's files, a real SIGTERM through the event loop) and the
// window version (CHalvaneApp, its main window closed), a client on
// real TCP on loopback, and the user database held (SQLite) or frozen
// (PostgreSQL, its backend stopped) while the request waits for its check.
// What the client was told must be what the databases hold afterwards.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QAction>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/net_message.h"
#include "server/context/modal_runner.h"
#include "server/core/core_test_support.h"
#include "server/core/halvane_app.h"
#include "server/core/halvane_dlg.h"
#include "server/core/halvane_service.h"
#include "server/core/main_window_fixture.h"
#include "server/core/running_server.h"
#include "server/network/network_test_support.h"
#include "server/users/user_login_dlg.h"
#include "tests/support/pg_database.h"
#include "tests/support/pg_freeze.h"
#include "tests/support/sqlite_lock.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::CoreFixture;
using test::Request;

const CUserLoginData kAnna("anna", "Anna-Pw1");

// A blocking client of the test's own, so that it can read the reply after
// the service has ended.
class RawClient {
public:
    explicit RawClient(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const timeval wait{30, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Send(const std::string& bytes) {
        return m_ok && ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
    }
    // The id of the next message received; 0 when the connection ended first.
    int ReplyId() {
        unsigned char id[2];
        std::size_t got = 0;
        while (got < sizeof id) {
            const ssize_t r = ::recv(m_fd, id + got, sizeof id - got, 0);
            if (r <= 0) return 0;
            got += static_cast<std::size_t>(r);
        }
        return id[0] | (id[1] << 8);
    }

private:
    int m_fd;
    bool m_ok = false;
};

class ShutDownTest : public ::testing::Test {
protected:
    ShutDownTest() : f(false) {
        SetApplicationName("Halvane");
        f.core.SetListenPort(test::FreePort());
    }

    // Saves the settings with the user database given and adds "anna" to it.
    void SaveSettings(const std::string& userDB) {
        f.core.SetDBConnectStrings(userDB, f.wertDB, f.logDB);
        f.core.SaveToReg();
        f.AddUserThroughSavedSettings("anna", "Anna-Pw1", 0);
        f.boxes.Clear();
    }

    // Runs the service. Once it serves, hold() freezes the user database, a
    // client sends request, and once the server has taken it a SIGTERM
    // follows (and thaw, when given, runs on a thread of its own after
    // thawAfter). Returns the id of the reply the client got (0: none).
    int ReplyAtSigterm(const std::string& request, const std::function<void()>& hold,
                       const std::function<void()>& thaw = {},
                       std::chrono::milliseconds thawAfter = 300ms) {
        testing::internal::CaptureStderr();
        std::unique_ptr<RawClient> client;
        std::thread thawing;
        CHalvaneService service(f.core);
        const int code = service.RunService([&](CRunningServer& server) {
            QTimer::singleShot(0, [&] {
                hold();
                client = std::make_unique<RawClient>(f.core.GetListenPort());
                EXPECT_TRUE(client->Send(request));
                EXPECT_TRUE(
                    test::WaitUntil([&] { return server.GetClients().RequestsServed() == 1; }));
                if (thaw) {
                    thawing = std::thread([thaw, thawAfter] {
                        std::this_thread::sleep_for(thawAfter);
                        thaw();
                    });
                }
                kill(getpid(), SIGTERM);
            });
        });
        if (thawing.joinable()) thawing.join();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 0);
        return client != nullptr ? client->ReplyId() : 0;
    }

    CoreFixture f;
};

// The check of a request waits for a lock on the user database when the
// SIGTERM comes; the lock goes shortly after. Each request is carried out
// and confirmed, or neither.
TEST_F(ShutDownTest, ARequestTakenBeforeSigtermIsConfirmedOnlyWhenDone) {
    SaveSettings(f.userDB);
    struct Case {
        const char* what;
        std::string request;
        int confirmed;
        std::function<bool(CoreFixture&)> done;
    };
    const Case cases[] = {
        {"storm warning", Request(NETMSG_STORM_WARNING_REQUEST, kAnna), NETMSG_STORM_WARNING,
         [](CoreFixture& fixture) {
             const auto list = fixture.core.GetLogManager().GetWarnings();
             return list != nullptr && list->entries.size() == 1 &&
                    list->entries.front().GetUser() == "anna";
         }},
        {"password change", Request(NETMSG_PASSWORD_CHANGE, kAnna, "Anna-Neu2"),
         NETMSG_PASSWORD_CHANGED,
         [](CoreFixture& fixture) {
             return fixture.core.GetUserManager().CheckUser("anna", "Anna-Neu2",
                                                            CHECK_USERNAME | CHECK_PASSWORD);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<test::SqliteLock> lock;
        const int reply = ReplyAtSigterm(
            c.request,
            [&] {
                lock = std::make_unique<test::SqliteLock>(f.env.Path("user.db"));
                ASSERT_TRUE(lock->Locked());
            },
            [&] { lock->Release(); });
        // What the databases hold once the service has ended.
        f.core.OpenDatabases();
        EXPECT_EQ(reply, c.confirmed);
        EXPECT_TRUE(c.done(f));
        f.core.CloseDatabases();
    }
}

// The window version: the main window is closed while a client's storm
// warning waits for its check; the warning is confirmed and stored, both.
TEST_F(ShutDownTest, ClosingTheWindowConfirmsARequestOnlyOnceItIsDone) {
    SaveSettings(f.userDB);
    f.AddUserThroughSavedSettings("Admin", "geheim", 1);
    std::unique_ptr<RawClient> client;
    std::unique_ptr<test::SqliteLock> lock;
    std::thread thawing;
    ScopedModalRunner runner([&](QDialog& dialog) {
        if (auto* login = qobject_cast<CUserLoginDlg*>(&dialog)) {
            test::Type(*login, "edit1022", "Admin");
            test::Type(*login, "edit1023", "geheim");
            test::ClickAndWait(f.core, *login, "button1");
            return login->result();
        }
        auto* window = qobject_cast<CHalvaneDlg*>(&dialog);
        EXPECT_NE(window, nullptr);
        if (window == nullptr) return int(QDialog::Rejected);
        window->show();
        lock = std::make_unique<test::SqliteLock>(f.env.Path("user.db"));
        EXPECT_TRUE(lock->Locked());
        client = std::make_unique<RawClient>(f.core.GetListenPort());
        EXPECT_TRUE(client->Send(Request(NETMSG_STORM_WARNING_REQUEST, kAnna)));
        EXPECT_TRUE(test::WaitUntil([&] { return window->GetClients().RequestsServed() == 1; }));
        thawing = std::thread([&] {
            std::this_thread::sleep_for(300ms);
            lock->Release();
        });
        window->findChild<QAction*>("action130")->trigger();
        return window->result();
    });
    CHalvaneApp app(f.core);
    EXPECT_EQ(app.RunServer(), 0);
    thawing.join();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->ReplyId(), NETMSG_STORM_WARNING);
    f.core.OpenDatabases();
    const auto list = f.core.GetLogManager().GetWarnings();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entries.size(), 1u);
    EXPECT_EQ(list->entries.front().GetUser(), "anna");
    f.core.CloseDatabases();
}

bool HavePostgres() {
    return !test::PostgresConnect().empty() && std::getenv("OSTREL_TEST_PG_DATADIR") != nullptr;
}

// The user database's backend is stopped before a password change arrives
// and stays stopped through the shut-down: the change is refused before the
// databases close, and it is never stored once the backend goes on.
TEST_F(ShutDownTest, APasswordChangeOnAFrozenUserDatabaseIsRefusedAndNeverStored) {
    if (!HavePostgres()) GTEST_SKIP() << "no PostgreSQL test server";
    const std::string database = test::FreshPostgresDatabase();
    const std::string name = "halvane_users_" + std::to_string(getpid());
    SaveSettings(test::WithApplicationName(database, name));
    const std::string storedQuery = "SELECT \"Password\" FROM \"User\" WHERE \"UserName\" = 'anna'";
    const std::string stored = test::PsqlQuery(database, storedQuery);
    ASSERT_FALSE(stored.empty());

    std::unique_ptr<test::PgStoppedBackend> stopped;
    const int reply = ReplyAtSigterm(Request(NETMSG_PASSWORD_CHANGE, kAnna, "Anna-Neu2"), [&] {
        const pid_t backend = test::BackendPid(database, name);
        ASSERT_NE(backend, 0);
        stopped = std::make_unique<test::PgStoppedBackend>(backend);
        ASSERT_TRUE(stopped->Stopped());
    });
    EXPECT_EQ(reply, NETMSG_PASSWORD_CHANGE_FAILED);
    // The backend goes on; the worker left waiting for it finishes.
    stopped.reset();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(test::PsqlQuery(database, storedQuery), stored);
}

}  // namespace
}  // namespace ostrel
