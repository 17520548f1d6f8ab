// The limiter of failed credential checks: by itself with a clock the test
// moves, and over real TCP on loopback against the real server managers, where a
// locked address is refused without a check.
#include "server/network/login_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "server/network/network_test_support.h"
#include "server/users/user_manager.h"

namespace ostrel {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using test::Bytes;
using test::LogLine;
using test::LogLines;
using test::Request;
using test::Server;
using test::TestClient;

class LoginLimiterTest : public ::testing::Test {
protected:
    // Failures of one address and name; the lock each one started.
    std::vector<long> Fail(int times, const std::string& address = "10.0.0.1",
                           const std::string& name = "bob") {
        std::vector<long> locks;
        for (int i = 0; i < times; ++i) {
            locks.push_back(limiter.RecordFailure(address, name).count());
        }
        return locks;
    }

    std::chrono::steady_clock::time_point now{};
    LoginLimiter limiter{[this] { return now; }};
};

TEST_F(LoginLimiterTest, FiveFailuresLockForTwoSeconds) {
    EXPECT_EQ(Fail(4), (std::vector<long>{0, 0, 0, 0}));
    EXPECT_FALSE(limiter.IsLocked("10.0.0.1"));
    EXPECT_EQ(Fail(1), std::vector<long>{2});
    EXPECT_TRUE(limiter.IsLocked("10.0.0.1"));
    EXPECT_FALSE(limiter.IsLocked("10.0.0.2"));
    now += std::chrono::milliseconds(1999);
    EXPECT_TRUE(limiter.IsLocked("10.0.0.1"));
    now += std::chrono::milliseconds(1);
    EXPECT_FALSE(limiter.IsLocked("10.0.0.1"));
}

TEST_F(LoginLimiterTest, ASuccessClearsTheFailuresOfItsNameOnly) {
    // The name that failed succeeds: its count starts afresh.
    Fail(4, "10.0.0.1", "anna");
    limiter.RecordSuccess("10.0.0.1", "anna");
    EXPECT_EQ(limiter.AddressCount(), 0u);
    // One account's success between another name's failures clears none of them.
    EXPECT_EQ(Fail(2, "10.0.0.1", "bob"), (std::vector<long>{0, 0}));
    limiter.RecordSuccess("10.0.0.1", "carl");
    EXPECT_EQ(Fail(1, "10.0.0.1", "bob"), std::vector<long>{0});
    EXPECT_EQ(Fail(1, "10.0.0.1", "anna"), std::vector<long>{0});
    limiter.RecordSuccess("10.0.0.1", "anna");  // anna's failure goes, bob's three stay
    EXPECT_EQ(Fail(1, "10.0.0.1", "bob"), std::vector<long>{0});
    EXPECT_EQ(Fail(1, "10.0.0.1", "bob"), std::vector<long>{2});
}

TEST_F(LoginLimiterTest, OnlyTheOwnersSuccessEndsTheEscalationOfItsOwnLock) {
    struct Case {
        const char* name;
        std::vector<std::string> failing;  // the names of the five failures
        std::string succeeding;
        long nextLock;  // of the next failure after the success
    };
    const Case cases[] = {
        {"the owner mistyped, then succeeded", {"anna", "anna", "anna", "anna", "anna"}, "anna", 0},
        {"another name's guesses, then one account's success",
         {"bob", "bob", "bob", "bob", "bob"},
         "anna",
         4},
        {"mixed names", {"anna", "bob", "anna", "anna", "anna"}, "anna", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = std::string("10.1.0.") + std::to_string(&c - cases);
        for (const std::string& name : c.failing) limiter.RecordFailure(address, name);
        now += LoginLimiter::kFirstLock;
        EXPECT_FALSE(limiter.IsLocked(address));
        limiter.RecordSuccess(address, c.succeeding);
        EXPECT_EQ(limiter.RecordFailure(address, "bob").count(), c.nextLock);
    }
}

TEST_F(LoginLimiterTest, OnlyFailuresWithinTenMinutesCount) {
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Fail(1), std::vector<long>{0}) << i;
        now += seconds(151);  // five failures span more than ten minutes
    }
    EXPECT_FALSE(limiter.IsLocked("10.0.0.1"));
}

TEST_F(LoginLimiterTest, EachFailureAfterALockDoublesItUpToFiveMinutes) {
    Fail(5);
    long current = 2;
    for (long next : {4, 8, 16, 32, 64, 128, 256, 300, 300}) {
        SCOPED_TRACE(next);
        // After the last lock has ended, within the ten minutes after it.
        now += seconds(current) + minutes(9);
        EXPECT_FALSE(limiter.IsLocked("10.0.0.1"));
        EXPECT_EQ(Fail(1), std::vector<long>{next});
        EXPECT_TRUE(limiter.IsLocked("10.0.0.1"));
        current = next;
    }
}

TEST_F(LoginLimiterTest, TenMinutesAfterALockTheAddressStartsAfresh) {
    Fail(5);
    now += seconds(2) + minutes(10);
    EXPECT_EQ(Fail(5), (std::vector<long>{0, 0, 0, 0, 2}));
}

TEST_F(LoginLimiterTest, AddressesCountApart) {
    Fail(4, "10.0.0.1");
    EXPECT_EQ(Fail(4, "10.0.0.2"), (std::vector<long>{0, 0, 0, 0}));
    EXPECT_EQ(Fail(1, "10.0.0.1"), std::vector<long>{2});
    EXPECT_FALSE(limiter.IsLocked("10.0.0.2"));
}

std::string AddressNumber(std::size_t i) {
    std::string address = "a";  // not "a" + ...: a false GCC 12 -Wrestrict
    address += std::to_string(i);
    return address;
}

// A full table pushes out the address without failures seen longest ago,
// never a locked or recently failing one.
TEST_F(LoginLimiterTest, AFullTablePushesOutTheOldestAddressWithoutFailures) {
    Fail(1, "quiet-old");
    now += std::chrono::milliseconds(1);
    Fail(1, "quiet-young");
    now += std::chrono::milliseconds(1);
    EXPECT_EQ(Fail(5, "locked").back(), 2);
    now += minutes(9);
    EXPECT_EQ(Fail(1, "locked"), std::vector<long>{4});
    for (std::size_t i = 3; i < LoginLimiter::kMaxAddresses; ++i) {
        now += std::chrono::microseconds(1);
        Fail(1, AddressNumber(i));
    }
    ASSERT_EQ(limiter.AddressCount(), LoginLimiter::kMaxAddresses);
    // Ten minutes after their failures, "quiet-old" and "quiet-young" have
    // none; "locked" escalates, the others failed a minute ago.
    now += minutes(1);
    EXPECT_EQ(Fail(1, "new-1"), std::vector<long>{0});
    EXPECT_EQ(limiter.AddressCount(), LoginLimiter::kMaxAddresses);
    // "quiet-old" went first: coming back it pushes out "quiet-young".
    EXPECT_EQ(Fail(1, "quiet-old"), std::vector<long>{0});
    EXPECT_EQ(limiter.AddressCount(), LoginLimiter::kMaxAddresses);
    // The escalation of "locked" and the failures of the others are whole.
    EXPECT_EQ(Fail(1, "locked"), std::vector<long>{8});
    EXPECT_EQ(Fail(4, AddressNumber(3)), (std::vector<long>{0, 0, 0, 2}));
    EXPECT_EQ(Fail(4, "new-1"), (std::vector<long>{0, 0, 0, 2}));
}

// A table full of locked addresses: they stay locked, and the addresses
// beyond the table count (and lock) together.
TEST_F(LoginLimiterTest, LockedAddressesStayWhenTheTableIsFull) {
    for (std::size_t i = 0; i < LoginLimiter::kMaxAddresses; ++i) {
        now += std::chrono::microseconds(1);
        EXPECT_EQ(Fail(5, AddressNumber(i)).back(), 2) << i;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Fail(1, "fresh-" + std::to_string(i)), std::vector<long>{0});
    }
    EXPECT_EQ(limiter.AddressCount(), LoginLimiter::kMaxAddresses);
    for (std::size_t i = 0; i < LoginLimiter::kMaxAddresses; ++i) {
        ASSERT_TRUE(limiter.IsLocked(AddressNumber(i))) << i;
    }
    EXPECT_FALSE(limiter.IsLocked("fresh-9"));
    EXPECT_EQ(Fail(1, "fresh-4"), std::vector<long>{2});
    EXPECT_TRUE(limiter.IsLocked("fresh-9"));
}

// Over the network.

CUserLoginData Anna(const std::string& password) {
    return CUserLoginData("anna", password);
}

const std::string kStormRefused = Bytes({0xE2, 0x05});
const std::string kStormRaised = Bytes({0xE0, 0x05});
const LogLine kStormRefusedLine{
    "Netz: Ungültiger Versuch eine Remote-Sturm-Warnung auszulösen: 'anna'", 2};

LogLine LockLine(long seconds) {
    return {
        "Netz: Zu viele Fehlversuche von 127.0.0.1, gesperrt für " + std::to_string(seconds) + " s",
        2};
}

class NetworkLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Listen());
        ASSERT_TRUE(server.Connect(client));
    }
    // Sends a storm warning request and returns the reply.
    std::string Storm(const std::string& password, TestClient& from) {
        from.Send(Request(503, Anna(password)));
        return from.Take(2);
    }
    std::string Storm(const std::string& password) { return Storm(password, client); }
    // The event and failure lines (not the traces) since mark.
    LogLines Events(std::size_t mark) {
        LogLines events;
        for (const auto& line : server.m_window.Since(mark)) {
            if (line.second != 4) events.push_back(line);
        }
        return events;
    }

    Server server;
    TestClient client;
};

TEST_F(NetworkLockTest, FourFailuresThenASuccessAreServedAndClearTheCount) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(Storm("Falsch-Pw9"), kStormRefused);
        EXPECT_EQ(Storm("Anna-Pw1"), kStormRaised);
    }
    EXPECT_EQ(server.m_clients->GetLoginLimiter().AddressCount(), 0u);
}

// Holding one account buys no guesses at another: anna's successes between
// the failures for "bob" clear none of them.
TEST_F(NetworkLockTest, OneAccountsSuccessBetweenAnotherNamesFailuresClearsNone) {
    const std::string bobRefused = Bytes({0xE2, 0x05});
    const std::size_t mark = server.m_window.Mark();
    for (int i = 0; i < 4; ++i) {
        client.Send(Request(503, CUserLoginData("bob", "Rate-" + std::to_string(i))));
        EXPECT_EQ(client.Take(2), bobRefused);
        EXPECT_EQ(Storm("Anna-Pw1"), kStormRaised);
    }
    client.Send(Request(503, CUserLoginData("bob", "Rate-4")));
    EXPECT_EQ(client.Take(2), bobRefused);
    EXPECT_TRUE(server.m_window.Contains(LockLine(2).first, mark));
    // Locked: anna too is refused now, without a check.
    EXPECT_EQ(Storm("Anna-Pw1"), kStormRefused);
}

TEST_F(NetworkLockTest, ACorrectPasswordIsRefusedDuringTheLockAndServedAfterIt) {
    std::size_t mark = server.m_window.Mark();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Storm("Falsch-Pw9"), kStormRefused);
    LogLines expected(5, kStormRefusedLine);
    expected.push_back(LockLine(2));  // after the refusal of the fifth
    EXPECT_EQ(Events(mark), expected);

    // Within the lock: the usual refusal, without a check, and no new lock line.
    mark = server.m_window.Mark();
    server.Advance(seconds(1));
    EXPECT_EQ(Storm("Anna-Pw1"), kStormRefused);
    EXPECT_EQ(Events(mark), LogLines{kStormRefusedLine});

    server.Advance(seconds(1));
    mark = server.m_window.Mark();
    EXPECT_EQ(Storm("Anna-Pw1"), kStormRaised);
    EXPECT_EQ(Events(mark), (LogLines{{"Netz: Remote-Sturm-Warnung ausgelöst von: anna", 0}}));
    const auto list = server.m_core.GetLogManager().GetWarnings();
    ASSERT_NE(list, nullptr);
    const auto* warnings = &list->entries;
    EXPECT_EQ(warnings->size(), 1u);
}

TEST_F(NetworkLockTest, EveryRequestWithCredentialsGetsItsRefusalDuringALock) {
    for (int i = 0; i < 5; ++i) Storm("Falsch-Pw9");
    const struct {
        std::string request;
        std::string reply;
        LogLine line;
    } cases[] = {
        {Request(502, Anna("Anna-Pw1")),
         Bytes({0xDF, 0x05}),
         {"Netz: Ungültige Warnungsprotokoll-Anforderung von 'anna'", 2}},
        {Request(503, Anna("Anna-Pw1")), kStormRefused, kStormRefusedLine},
        {Request(504, Anna("Anna-Pw1")),
         Bytes({0xE3, 0x05}),
         {"Netz: Ungültiger Versuch eine Remote-Glatteis-Warnung auszulösen: 'anna'", 2}},
        {Request(507, Anna("Anna-Pw1")),
         Bytes({0xEA, 0x05}),
         {"Netz: Client-Request zum Passwortändern ist ungültig: 'anna'", 2}},
        {Request(508, Anna("Anna-Pw1"), "Anna-Neu2"),
         Bytes({0xE8, 0x05}),
         {"Netz: Remote-Client-Passwortänderung nicht möglich: 'anna'", 2}},
    };
    for (const auto& c : cases) {
        const std::size_t mark = server.m_window.Mark();
        client.Send(c.request);
        EXPECT_EQ(client.Take(2), c.reply);
        EXPECT_EQ(Events(mark), LogLines{c.line});
    }
    EXPECT_TRUE(server.m_core.GetUserManager().CheckUser("anna", "Anna-Pw1",
                                                         CHECK_USERNAME | CHECK_PASSWORD));
}

TEST_F(NetworkLockTest, RequestsWithoutCredentialsAreNeverRefused) {
    for (int i = 0; i < 5; ++i) Storm("Falsch-Pw9");
    ASSERT_TRUE(server.m_clients->GetLoginLimiter().IsLocked("127.0.0.1"));
    for (std::int16_t id : {500, 501}) {
        SCOPED_TRACE(id);
        client.Send(Request(id));
        EXPECT_EQ(client.Take(2), Bytes({0xDC, 0x05}));  // 1500 with the values
        client.Take(65);
    }
    client.Send(Request(NETMSG_HISTORY_REQUEST));
    EXPECT_EQ(client.Take(6), Bytes({0xF0, 0x05, 0, 0, 0, 0}));  // 1520, no rows stored
}

TEST_F(NetworkLockTest, TheLockDoublesWithEachFailureAfterItUpToFiveMinutes) {
    const std::size_t mark = server.m_window.Mark();
    for (int i = 0; i < 5; ++i) Storm("Falsch-Pw9");
    LogLines locks = {LockLine(2)};
    long lock = 2;
    for (long next : {4, 8, 16, 32, 64, 128, 256, 300, 300}) {
        server.Advance(seconds(lock));
        EXPECT_EQ(Storm("Falsch-Pw9"), kStormRefused);
        locks.push_back(LockLine(next));
        lock = next;
    }
    LogLines seen;
    for (const auto& line : Events(mark)) {
        if (line.first.rfind("Netz: Zu viele Fehlversuche", 0) == 0) seen.push_back(line);
    }
    EXPECT_EQ(seen, locks);
}

TEST_F(NetworkLockTest, ConnectionsFromOneAddressShareTheCount) {
    TestClient second;
    ASSERT_TRUE(server.Connect(second));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Storm("Falsch-Pw9", client), kStormRefused);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Storm("Falsch-Pw9", second), kStormRefused);
    EXPECT_TRUE(server.m_window.Contains(LockLine(2).first));
    // The first connection is locked out by the second's failures.
    EXPECT_EQ(Storm("Anna-Pw1", client), kStormRefused);
    server.Advance(seconds(2));
    EXPECT_EQ(Storm("Anna-Pw1", second), kStormRaised);
    EXPECT_EQ(client.Take(2), kStormRaised);  // the accepted warning reaches the other too
}

}  // namespace
}  // namespace ostrel
