// The service manager's notifications, received at a NOTIFY_SOCKET the test
// opens, and the watchdog fed from the real event loop.
#include "platform/systemd_notifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <string>
#include <thread>

#include "platform/systemd_watchdog_feeder.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/notify_socket.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::NotifySocket;
using test::ScopedEnv;

// Long enough for a message that was sent to be there; nothing here waits
// this long unless a message is missing.
constexpr int kWaitMs = 5000;

TEST(SystemdNotifier, ReadyStatusAndStoppingReachTheManager) {
    test::TempEnv env;
    NotifySocket manager(env.Path("notify"));
    const ScopedEnv noWatchdog("WATCHDOG_USEC", nullptr);
    const CSystemdNotifier notifier;
    EXPECT_FALSE(notifier.WatchdogTimeout().has_value());

    EXPECT_TRUE(notifier.Ready());
    EXPECT_EQ(manager.Next(kWaitMs), "READY=1");
    EXPECT_TRUE(notifier.Status("Netz: 2 Clients\nverbunden"));
    EXPECT_EQ(manager.Next(kWaitMs), "STATUS=Netz: 2 Clients | verbunden");
    // Not asked for: no keep-alive is sent.
    EXPECT_FALSE(notifier.Watchdog());
    EXPECT_TRUE(notifier.Stopping());
    EXPECT_EQ(manager.Next(kWaitMs), "STOPPING=1");
    EXPECT_EQ(manager.Next(0), std::nullopt);
}

TEST(SystemdNotifier, OutsideTheServiceManagerNothingIsSent) {
    const ScopedEnv noSocket("NOTIFY_SOCKET", nullptr);
    const ScopedEnv watchdog("WATCHDOG_USEC", "30000000");
    const CSystemdNotifier notifier;
    EXPECT_FALSE(notifier.Ready());
    EXPECT_FALSE(notifier.Status("x"));
    EXPECT_FALSE(notifier.Watchdog());
    EXPECT_FALSE(notifier.Stopping());
}

TEST(SystemdNotifier, TheWatchdogIsOnlyForTheProcessItNames) {
    const struct {
        const char* usec;
        std::string pid;
        std::optional<std::chrono::microseconds> timeout;
    } cases[] = {
        {"30000000", "", 30s},
        {"30000000", std::to_string(::getpid()), 30s},
        {"30000000", std::to_string(::getpid() + 1), std::nullopt},
        {"0", "", std::nullopt},
        {"abc", "", std::nullopt},
        {nullptr, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.usec ? c.usec : "(unset)") + " " + c.pid);
        const ScopedEnv usec("WATCHDOG_USEC", c.usec);
        const ScopedEnv pid("WATCHDOG_PID", c.pid.empty() ? nullptr : c.pid.c_str());
        EXPECT_EQ(CSystemdNotifier().WatchdogTimeout(), c.timeout);
    }
}

TEST(WatchdogFeeder, KeepAlivesComeFromTheEventLoopAtHalfTheTimeout) {
    test::TempEnv env;
    NotifySocket manager(env.Path("notify"));
    const ScopedEnv usec("WATCHDOG_USEC", "400000");
    const ScopedEnv pid("WATCHDOG_PID", std::to_string(::getpid()));
    const CSystemdNotifier notifier;
    ASSERT_EQ(notifier.WatchdogTimeout(), 400ms);

    CWatchdogFeeder feeder(notifier);
    feeder.Start();
    EXPECT_TRUE(feeder.IsFeeding());
    EXPECT_EQ(feeder.PeriodMs(), 200);
    // One at once, then more while the loop turns.
    EXPECT_EQ(manager.Next(0), "WATCHDOG=1");
    int fed = 0;
    ASSERT_TRUE(test::WaitUntil([&] {
        while (manager.Next(0) == "WATCHDOG=1") ++fed;
        return fed >= 3;
    }));

    // A loop that does not turn feeds nothing, however long it stands.
    while (manager.Next(0)) {
    }
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(manager.Next(0), std::nullopt);
    // Once it turns again, the keep-alives come again.
    ASSERT_TRUE(test::WaitUntil([&] { return manager.Next(0) == "WATCHDOG=1"; }));

    feeder.Stop();
    EXPECT_FALSE(feeder.IsFeeding());
    QTest::qWait(600);
    EXPECT_EQ(manager.Next(0), std::nullopt);
}

TEST(WatchdogFeeder, WithoutAWatchdogItDoesNothing) {
    test::TempEnv env;
    NotifySocket manager(env.Path("notify"));
    const ScopedEnv usec("WATCHDOG_USEC", nullptr);
    const CSystemdNotifier notifier;
    CWatchdogFeeder feeder(notifier);
    feeder.Start();
    EXPECT_FALSE(feeder.IsFeeding());
    EXPECT_EQ(feeder.PeriodMs(), 0);
    QTest::qWait(50);
    EXPECT_EQ(manager.Next(0), std::nullopt);
}

}  // namespace
}  // namespace ostrel
