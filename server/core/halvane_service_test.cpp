// The service in this process: RunService on the fixture's SQLite files,
// a notify socket of the test's own (as the service manager hands one
// over) and a real SIGTERM through the event loop.
#include "server/core/halvane_service.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "common/net_message.h"
#include "platform/registry.h"
#include "server/core/core_test_support.h"
#include "server/core/main_window_fixture.h"
#include "server/core/running_server.h"
#include "server/network/network_test_support.h"

namespace ostrel {
namespace {

using test::CoreFixture;
using LogLines = std::vector<std::pair<std::string, int>>;

// A datagram socket at a path of the test's own, named by NOTIFY_SOCKET
// while it lives; Notes() reads what has arrived without waiting.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : m_path(path) {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ~NotifySocket() {
        unsetenv("NOTIFY_SOCKET");
        close(m_fd);
        unlink(m_path.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // Every notification so far, one entry per line.
    const std::vector<std::string>& Notes() {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(m_fd, buffer, sizeof buffer, 0)) > 0) {
            std::string datagram(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            while (start < datagram.size()) {
                const std::size_t end = std::min(datagram.find('\n', start), datagram.size());
                m_notes.push_back(datagram.substr(start, end - start));
                start = end + 1;
            }
        }
        return m_notes;
    }
    bool Has(const std::string& note) {
        const auto& notes = Notes();
        return std::find(notes.begin(), notes.end(), note) != notes.end();
    }

private:
    std::string m_path;
    int m_fd = -1;
    std::vector<std::string> m_notes;
};

// Saved settings on the fixture's files, with a listening port of the
// test's own; the databases are opened by the service itself.
class HalvaneServiceTest : public ::testing::Test {
protected:
    HalvaneServiceTest() : f(false), notify(f.env.Path("notify")) {
        SetApplicationName("Halvane");
        f.core.SetListenPort(test::FreePort());
        f.core.SaveToReg();
        f.boxes.Clear();  // the first start's note about default settings
    }

    // Runs the service; once it has said READY=1, one wire client asks for
    // values, and a SIGTERM ends the service. The exit status.
    int RunUntilServedThenTerminated() {
        testing::internal::CaptureStderr();
        CHalvaneService service(f.core);
        const int code = service.RunService([this](CRunningServer&) {
            started = true;
            QTimer::singleShot(0, [this] {
                readyBeforeServing = test::WaitUntil([this] { return notify.Has("READY=1"); });
                widgetsWhileServing = QApplication::allWidgets().size();
                test::TestClient client;
                if (client.Connect(static_cast<quint16>(f.core.GetListenPort()))) {
                    client.Send(test::Request(NETMSG_AUTO_DATA_REQUEST));
                    const std::string reply = client.Take(67);
                    if (reply.size() == 67) std::memcpy(&replyId, reply.data(), sizeof replyId);
                }
                kill(getpid(), SIGTERM);
            });
        });
        standardError = testing::internal::GetCapturedStderr();
        return code;
    }

    bool StandardErrorHasLine(const std::string& line) const {
        return ("\n" + standardError).find("\n" + line + "\n") != std::string::npos;
    }
    LogLines EventLines() {
        f.core.OpenDatabases();  // the service closed them; read its lines
        return f.EventLines();
    }

    CoreFixture f;
    NotifySocket notify;
    bool started = false;
    bool readyBeforeServing = false;
    qsizetype widgetsWhileServing = -1;
    std::int16_t replyId = 0;
    std::string standardError;
};

TEST_F(HalvaneServiceTest, ServesOnceReadyAndEndsInOrderOnSigterm) {
    EXPECT_EQ(RunUntilServedThenTerminated(), 0);
    EXPECT_TRUE(started);
    EXPECT_TRUE(readyBeforeServing);
    EXPECT_EQ(replyId, NETMSG_DATA);
    EXPECT_EQ(widgetsWhileServing, 0);  // no window, no hidden widget either

    // READY=1 first, STOPPING=1 once the signal came.
    const std::vector<std::string> notes = notify.Notes();
    const auto ready = std::find(notes.begin(), notes.end(), "READY=1");
    const auto stopping = std::find(notes.begin(), notes.end(), "STOPPING=1");
    ASSERT_NE(ready, notes.end());
    ASSERT_NE(stopping, notes.end());
    EXPECT_LT(ready, stopping);

    // An empty user table is one line of priority 2; the service runs on.
    // "Programmende" is the last line, in [LogTab] and on standard error.
    const LogLines lines = EventLines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), std::make_pair(CHalvaneService::NoUserText(), 2)),
        lines.end());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::make_pair(std::string("Programmende"), 0));
    EXPECT_TRUE(StandardErrorHasLine("<3>" + CHalvaneService::NoUserText())) << standardError;
    EXPECT_TRUE(StandardErrorHasLine("<6>Programmende")) << standardError;
}

// A fresh install records the simulation: its first start says so once, at
// priority 2, and where to set the station; a later start does not.
TEST_F(HalvaneServiceTest, AFirstStartThatSimulatesSaysSo) {
    MeasurementSettings settings = f.core.GetMeasurementSettings();
    settings.m_Interface = CHalvaneService::kSimulatedInterface;
    f.core.SetMeasurementSettings(settings);
    // No settings file: the start stores these settings as its first ones.
    std::filesystem::remove(RegistryFilePath());
    const std::pair<std::string, int> line{CHalvaneService::SimulationText(), 2};
    EXPECT_EQ(line.first.rfind("Keine Station eingestellt: die Werte sind simuliert (", 0), 0u);
    for (const int run : {1, 2}) {
        SCOPED_TRACE(run);
        EXPECT_EQ(RunUntilServedThenTerminated(), 0);
        EXPECT_EQ(replyId, NETMSG_DATA);
        const LogLines lines = EventLines();
        f.core.CloseDatabases();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
        EXPECT_EQ(StandardErrorHasLine("<3>" + line.first), run == 1) << standardError;
    }
}

TEST_F(HalvaneServiceTest, AUserInTheTableIsNotReported) {
    f.AddUserThroughSavedSettings("Admin", "geheim", 1);
    EXPECT_EQ(RunUntilServedThenTerminated(), 0);
    EXPECT_EQ(replyId, NETMSG_DATA);
    const LogLines lines = EventLines();
    EXPECT_EQ(
        std::find(lines.begin(), lines.end(), std::make_pair(CHalvaneService::NoUserText(), 2)),
        lines.end());
    EXPECT_EQ(standardError.find(CHalvaneService::NoUserText()), std::string::npos);
}

TEST_F(HalvaneServiceTest, AnUnopenableUserDatabaseEndsWithOneAndNeverReady) {
    f.core.SetDBConnectStrings("DRIVER=NoSuchOstrelDriver;Database=" + f.env.Path("u.db"), f.wertDB,
                               f.logDB);
    f.core.SaveToReg();
    CHalvaneService service(f.core);
    EXPECT_EQ(service.RunService([this](CRunningServer&) { started = true; }), 1);
    EXPECT_FALSE(started);
    ASSERT_EQ(f.boxes.Texts().size(), 1u);
    EXPECT_EQ(f.boxes.Texts()[0].rfind("Die Benutzer-Datenbank kann nicht geöffnet werden.", 0),
              0u);
    EXPECT_TRUE(notify.Notes().empty());
}

// Another program holds the client port: no READY=1, one line saying why
// (priority 2, in [LogTab] and the journal), exit status 1.
TEST_F(HalvaneServiceTest, APortHeldByAnotherEndsWithOneAndNeverReady) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, static_cast<quint16>(f.core.GetListenPort())));
    testing::internal::CaptureStderr();
    CHalvaneService service(f.core);
    // Were it to start anyway, it is ended, so that the test sees it.
    const int code = service.RunService([this](CRunningServer&) {
        started = true;
        QTimer::singleShot(0, [] { kill(getpid(), SIGTERM); });
    });
    standardError = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(started);
    EXPECT_FALSE(notify.Has("READY=1"));
    EXPECT_FALSE(notify.Has("WATCHDOG=1"));

    const std::string prefix =
        "Netz: Port " + std::to_string(f.core.GetListenPort()) + " kann nicht geöffnet werden: ";
    const LogLines lines = EventLines();
    const auto isPortLine = [&](const auto& line) { return line.first.rfind(prefix, 0) == 0; };
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(), isPortLine), 1)
        << ::testing::PrintToString(lines);
    const auto line = *std::find_if(lines.begin(), lines.end(), isPortLine);
    EXPECT_EQ(line.second, 2);
    EXPECT_GT(line.first.size(), prefix.size());  // the reason follows
    EXPECT_TRUE(StandardErrorHasLine("<3>" + line.first)) << standardError;
}

// The watchdog hears from the service while it works, and no longer once
// the cycle has stopped or a worker no longer takes jobs, though the event
// loop still turns.
TEST_F(HalvaneServiceTest, TheWatchdogIsFedOnlyWhileTheCycleAndTheWorkersWork) {
    enum class Fault { None, CycleStopped, LogWorkerStuck };
    const struct {
        const char* name;
        Fault fault;
        bool fedAfter;
    } cases[] = {
        {"at work", Fault::None, true},
        {"the cycle has stopped", Fault::CycleStopped, false},
        {"the log worker is stuck", Fault::LogWorkerStuck, false},
    };
    setenv("WATCHDOG_USEC", "400000", 1);  // a keep-alive every 200 ms
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fedBefore = 0;
        int fedLate = -1;
        int fedLater = -1;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        const auto keepAlives = [this] {
            const auto& notes = notify.Notes();
            return static_cast<int>(std::count(notes.begin(), notes.end(), "WATCHDOG=1"));
        };
        // Lets the loop turn for ms milliseconds.
        const auto turn = [](int ms) {
            QEventLoop wait;
            QTimer::singleShot(ms, &wait, &QEventLoop::quit);
            wait.exec();
        };
        testing::internal::CaptureStderr();
        CHalvaneService service(f.core);
        const int code = service.RunService([&](CRunningServer& server) {
            server.SetAcquisitionPeriodMs(100);
            QTimer::singleShot(0, [&] {
                test::WaitUntil([this] { return notify.Has("READY=1"); });
                turn(600);
                fedBefore = keepAlives();
                if (c.fault == Fault::CycleStopped) server.Stop();
                if (c.fault == Fault::LogWorkerStuck)
                    f.core.GetLogManager().Probe([released] { released.wait(); });
                turn(1000);  // more than two cycles and the watchdog period
                fedLate = keepAlives();
                turn(1000);
                fedLater = keepAlives();
                release.set_value();
                kill(getpid(), SIGTERM);
            });
        });
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 0);
        EXPECT_GT(fedBefore, 0);
        EXPECT_EQ(fedLater > fedLate, c.fedAfter) << fedBefore << " " << fedLate << " " << fedLater;
    }
    unsetenv("WATCHDOG_USEC");
}

}  // namespace
}  // namespace ostrel
