// The server while a database does not answer, with the real event loop,
// real databases and real clients on loopback: a PostgreSQL log database
// whose [LogTab] another connection locks, or whose backend is stopped with
// SIGSTOP, for 20 s; start-up with the measured-value database held, or
// with PostgreSQL stopped; a commit whose answer is lost on the way; and
// shut-down with the log backend stopped. The window's timer, value requests
// and credential requests go on meanwhile, and afterwards every row, line
// and warning is stored, in order, once.
//
// These tests take 20 s each and stop the PostgreSQL test server: they run
// alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/net_message_decoder.h"
#include "common/trace.h"
#include "server/core/core_test_support.h"
#include "server/core/halvane_dlg.h"
#include "server/core/main_window_fixture.h"
#include "server/network/network_test_support.h"
#include "tests/support/database_outage.h"
#include "tests/support/pg_database.h"
#include "tests/support/pg_freeze.h"
#include "tests/support/sqlite_lock.h"
#include "tests/support/tcp_relay.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::CoreFixture;
using test::Request;
using test::TestClient;

constexpr auto kFreeze = 20s;
constexpr int kPeriodMs = 500;
constexpr int kValueRequestMs = 200;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

bool HavePostgres() {
    return !test::PostgresConnect().empty() && std::getenv("OSTREL_TEST_PG_DATADIR") != nullptr;
}

// Every line the log shows, with its time text, in order.
class LineRecorder : public ILogWindow {
public:
    bool HasWindowHandle() const override { return true; }
    void AddLogLine(const std::string& message, const std::string& timeText,
                    int priority) override {
        lines.push_back({priority, timeText, message});
    }
    bool Contains(const std::string& message) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const test::LogRow& line) { return line.message == message; });
    }
    std::vector<test::LogRow> lines;
};

// The server as the program runs it, on the databases given: the core, the
// trace lines in the log, the main window with its timer every kPeriodMs
// and listening; the log's lines are recorded.
class RunningServer {
public:
    RunningServer(CoreFixture& f, const std::string& userDB, const std::string& wertDB,
                  const std::string& logDB)
        : m_f(f) {
        f.core.SetListenPort(test::FreePort());
        f.core.SetDBConnectStrings(userDB, wertDB, logDB);
        f.core.OpenDatabases();
        f.core.GetUserManager().AddUser("anna", "Anna-Pw1", 0);
        f.core.SetMainWindow(&lines);
        SetTraceSink(
            [&f](const std::string& message, int priority) { f.core.Log(message, priority); });
        window = std::make_unique<CHalvaneDlg>(f.core);
        window->show();
        QObject::connect(&window->GetAcquisitionTimer(), &QTimer::timeout,
                         [this] { ticks.push_back(Clock::now()); });
        window->SetAcquisitionPeriodMs(kPeriodMs);
    }
    ~RunningServer() {
        window.reset();
        SetTraceSink({});
        m_f.core.ClearMainWindow();
    }

    // Connects a client and waits until the server has taken it.
    void Connect(TestClient& client) {
        const std::size_t before = lines.lines.size();
        ASSERT_TRUE(client.Connect(static_cast<quint16>(m_f.core.GetListenPort())));
        ASSERT_TRUE(test::WaitUntil([&] {
            for (std::size_t i = before; i < lines.lines.size(); ++i) {
                if (lines.lines[i].message == "Neuer Client!") return true;
            }
            return false;
        }));
    }

    // The longest gap between two ticks that ended within [from, to], and
    // how many ticks that was.
    std::pair<double, int> Gaps(Clock::time_point from, Clock::time_point to) const {
        double longest = 0;
        int count = 0;
        for (std::size_t i = 1; i < ticks.size(); ++i) {
            if (ticks[i] < from || ticks[i] > to) continue;
            longest = std::max(longest, Ms(ticks[i] - ticks[i - 1]));
            ++count;
        }
        return {longest, count};
    }

    LineRecorder lines;
    std::unique_ptr<CHalvaneDlg> window;
    std::vector<Clock::time_point> ticks;

private:
    CoreFixture& m_f;
};

// The messages a client received, decoded in order.
std::vector<int> Ids(const std::string& bytes) {
    CNetMessageDecoder decoder(NetSender::Server);
    decoder.Append(bytes);
    std::vector<int> ids;
    for (;;) {
        CNetMessage message;
        std::vector<TraceLine> trace;
        if (decoder.Next(message, trace) != CNetMessageDecoder::Result::Message) break;
        ids.push_back(message.GetId());
    }
    return ids;
}

// What the clients saw while the database was frozen.
struct DuringTheFreeze {
    int valueRequests = 0;                   // sent while frozen
    int valueRepliesInTime = 0;              // their replies that came before the thaw
    std::vector<int> credentialReplies;      // ids, each received before the thaw
    std::vector<double> credentialAnswerMs;  // from sending each to its reply
    double longestTimerGapMs = 0;
    int ticks = 0;
};

// Freezes the database (freeze), and for kFreeze sends a value request every
// kValueRequestMs from one client and, one after the other, a storm
// warning, a warnings-log request and a password-change request from
// another; then thaws it.
DuringTheFreeze ServeWhileFrozen(RunningServer& server, const std::function<void()>& freeze,
                                 const std::function<void()>& thaw) {
    TestClient values;
    TestClient credentials;
    server.Connect(values);
    server.Connect(credentials);
    QTest::qWait(1000);  // the timer runs before the freeze too

    DuringTheFreeze seen;
    freeze();
    const Clock::time_point frozen = Clock::now();
    const Clock::time_point thawAt = frozen + kFreeze;

    std::vector<Clock::time_point> sent;
    QTimer sender;
    QObject::connect(&sender, &QTimer::timeout, [&] {
        values.Send(Request(NETMSG_AUTO_DATA_REQUEST));
        sent.push_back(Clock::now());
    });
    sender.start(kValueRequestMs);

    const CUserLoginData anna("anna", "Anna-Pw1");
    const std::vector<std::string> requests = {Request(NETMSG_STORM_WARNING_REQUEST, anna),
                                               Request(NETMSG_WARNINGS_PROTOCOL_REQUEST, anna),
                                               Request(NETMSG_PASSWORD_CHANGE_REQUEST, anna)};
    for (const std::string& request : requests) {
        const std::size_t before = Ids(credentials.m_received).size();
        const Clock::time_point sentAt = Clock::now();
        credentials.Send(request);
        test::WaitUntil([&] { return Ids(credentials.m_received).size() > before; }, 60000);
        seen.credentialAnswerMs.push_back(Ms(Clock::now() - sentAt));
        if (Clock::now() < thawAt) {
            const std::vector<int> ids = Ids(credentials.m_received);
            if (ids.size() > before) seen.credentialReplies.push_back(ids.back());
        }
    }
    test::WaitUntil([&] { return Clock::now() >= thawAt; }, 60000);
    sender.stop();
    // What had come before the thaw.
    QCoreApplication::processEvents();
    const std::vector<int> valueIds = Ids(values.m_received);
    seen.valueRequests = static_cast<int>(sent.size());
    seen.valueRepliesInTime =
        static_cast<int>(std::count(valueIds.begin(), valueIds.end(), NETMSG_DATA));
    const auto [gap, ticks] = server.Gaps(frozen, Clock::now());
    seen.longestTimerGapMs = gap;
    seen.ticks = ticks;
    thaw();
    // The replies to the last requests.
    test::WaitUntil(
        [&] {
            const std::vector<int> ids = Ids(values.m_received);
            return std::count(ids.begin(), ids.end(), NETMSG_DATA) >= seen.valueRequests;
        },
        60000);
    return seen;
}

// Every line the log showed is in [LogTab], in the same order, once; the
// warning of the storm request is in [Warnings] once; every cycle left
// one row in [Daten], in time order.
void ExpectEverythingStoredOnce(CoreFixture& f, RunningServer& server, const std::string& logDB) {
    // The worker writes what waited on its own, once the database answers.
    ASSERT_TRUE(test::WaitUntil([&] { return f.core.PendingCount() == 0; }, 120000));
    ASSERT_TRUE(f.core.WaitIdle());
    const std::size_t cycles = server.ticks.size();
    server.window.reset();  // no more cycles, no more lines
    ASSERT_TRUE(f.core.WaitIdle());

    const std::vector<test::LogRow> rows = test::ReadLogRows(logDB);
    const std::vector<test::LogRow>& shown = server.lines.lines;
    ASSERT_GE(rows.size(), shown.size());
    const std::vector<test::LogRow> tail(rows.end() - static_cast<long>(shown.size()), rows.end());
    EXPECT_TRUE(tail == shown) << rows.size() << " rows, " << shown.size() << " lines shown";

    const auto warnings = test::ReadWarningRows(logDB);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].GetUser(), "anna");
    EXPECT_EQ(warnings[0].GetTyp(), Storm);

    CDatabase db;
    db.OpenEx(f.wertDB);
    CMesuredDataTab set(&db);
    set.Open();
    std::vector<std::int64_t> times;
    for (; !set.IsEOF(); set.MoveNext()) times.push_back(set.m_Timestamp);
    EXPECT_EQ(times.size(), cycles);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
}

void Report(const char* what, const DuringTheFreeze& seen) {
    std::printf(
        "[ figures  ] %s: %d ticks while frozen, longest gap %.0f ms (period %d ms); %d of %d "
        "value requests answered while frozen\n",
        what, seen.ticks, seen.longestTimerGapMs, kPeriodMs, seen.valueRepliesInTime,
        seen.valueRequests);
}

// The window and the clients go on while the log database is frozen.
void ExpectServedWhileFrozen(const DuringTheFreeze& seen, std::vector<int> credentialReplies) {
    // Not frozen: the timer ran through the freeze (every period, near
    // enough: at least half of them) and every value request sent before
    // the last second of it was answered before it ended.
    const int periods = static_cast<int>(std::chrono::milliseconds(kFreeze).count() / kPeriodMs);
    EXPECT_GE(seen.ticks, periods / 2);
    EXPECT_GE(seen.valueRepliesInTime, seen.valueRequests - 1000 / kValueRequestMs);
    EXPECT_EQ(seen.credentialReplies, credentialReplies);
}

class DatabaseFreezeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HavePostgres()) GTEST_SKIP() << "no PostgreSQL test server";
        m_logDB = test::FreshPostgresDatabase();
    }
    CoreFixture f{false};
    std::string m_logDB;
};

TEST_F(DatabaseFreezeTest, ALockOnTheLogTableHoldsNothingUp) {
    RunningServer server(f, f.userDB, f.wertDB, m_logDB);
    ASSERT_TRUE(f.core.WaitIdle());
    test::PgTableLock lock(m_logDB, "LogTab");
    const DuringTheFreeze seen = ServeWhileFrozen(
        server, [&] { ASSERT_TRUE(lock.Hold()); }, [&] { lock.Release(); });
    Report("LOCK TABLE \"LogTab\"", seen);
    // Each credential request is answered while the lock is held, within the
    // bound the server promises a request that waits for a worker: its
    // answer deadline (the warnings log comes from the worker between two
    // of its attempts on [LogTab], or from the deadline), and a second for
    // the event loop to send and the test to receive it.
    ExpectServedWhileFrozen(
        seen, {NETMSG_STORM_WARNING, NETMSG_WARNINGS_PROTOCOL, NETMSG_PASSWORD_CHANGE_ALLOWED});
    const double boundMs = Ms(kWorkerAnswerDeadline + 1s);
    for (const double answerMs : seen.credentialAnswerMs) {
        std::printf("[ figures  ] a credential request answered in %.0f ms (bound %.0f ms)\n",
                    answerMs, boundMs);
        EXPECT_LE(answerMs, boundMs);
    }
    ExpectEverythingStoredOnce(f, server, m_logDB);
}

TEST_F(DatabaseFreezeTest, AStoppedLogBackendHoldsNothingUp) {
    const std::string name = "halvane_log_" + std::to_string(getpid());
    const std::string logDB = test::WithApplicationName(m_logDB, name);
    RunningServer server(f, f.userDB, f.wertDB, logDB);
    ASSERT_TRUE(f.core.WaitIdle());
    const pid_t backend = test::BackendPid(m_logDB, name);
    ASSERT_NE(backend, 0);
    std::unique_ptr<test::PgStoppedBackend> stopped;
    const std::size_t linesBefore = server.lines.lines.size();
    const DuringTheFreeze seen = ServeWhileFrozen(
        server,
        [&] {
            stopped = std::make_unique<test::PgStoppedBackend>(backend);
            ASSERT_TRUE(stopped->Stopped());
        },
        [&] { stopped->Continue(); });
    Report("SIGSTOP of the log backend", seen);
    ExpectServedWhileFrozen(
        seen, {NETMSG_STORM_WARNING, NETMSG_WARNINGS_PROTOCOL, NETMSG_PASSWORD_CHANGE_ALLOWED});
    // The warnings log could not be read in time: the reply had no entries,
    // and the log says why.
    bool timedOut = false;
    for (std::size_t i = linesBefore; i < server.lines.lines.size(); ++i) {
        timedOut = timedOut || server.lines.lines[i].message ==
                                   "ClientSocket::OnReceive : DB-Exception: "
                                   "\"State:HYT00,Native:0,Origin:\" \"Timeout expired\"";
    }
    EXPECT_TRUE(timedOut);
    ExpectEverythingStoredOnce(f, server, logDB);
}

// Shut-down while the log database is frozen (its backend stopped): the log
// worker is left behind; the measured values close first and are stored;
// a request for the warnings log that comes after fails at once instead of
// waiting for that worker; once the backend goes on, the worker ends.
TEST_F(DatabaseFreezeTest, ShutDownWithTheLogDatabaseFrozenNeverHangs) {
    const std::string name = "halvane_log_" + std::to_string(getpid());
    const std::string logDB = test::WithApplicationName(m_logDB, name);
    f.core.SetDBConnectStrings(f.userDB, f.wertDB, logDB);
    f.Open();
    const pid_t backend = test::BackendPid(m_logDB, name);
    ASSERT_NE(backend, 0);
    auto stopped = std::make_unique<test::PgStoppedBackend>(backend);
    ASSERT_TRUE(stopped->Stopped());
    f.core.Log("beim Beenden", kLogEvent);
    f.core.AutoProcessData();
    f.core.AutoProcessData();
    (void)f.core.GetLogManager().WaitIdle(0ms);  // the worker takes the line and waits

    ::testing::internal::CaptureStderr();
    f.core.CloseDatabases();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(f.core.GetLogManager().LeftBehind());
    EXPECT_NE(stderrText.find("<3>Halvane: log worker: still waiting for the database, left "
                              "behind\n"),
              std::string::npos)
        << stderrText;

    QObject asker;
    std::optional<Answer<std::shared_ptr<WarningList>>> answer;
    f.core.GetWarnings(&asker, 0ms,
                       [&](Answer<std::shared_ptr<WarningList>> a) { answer = std::move(a); });
    ASSERT_TRUE(test::WaitUntil([&] { return answer.has_value(); }));
    try {
        answer->Get();
        ADD_FAILURE() << "the warnings log was read";
    } catch (const CDBException& e) {
        EXPECT_EQ(e.m_strStateNativeOrigin, CDatabaseWorker::Stopped().m_strStateNativeOrigin);
    }

    CDatabase db;
    db.OpenEx(f.wertDB);
    CMesuredDataTab set(&db);
    set.Open();
    long rows = 0;
    for (; !set.IsEOF(); set.MoveNext()) ++rows;
    EXPECT_EQ(rows, 2);

    stopped.reset();
    ASSERT_TRUE(test::WaitUntil([&] { return !f.core.GetLogManager().LeftBehind(); }));
}

// ------------------------------------------------------------- start-up

// Rows measured while the measured-value database cannot be opened wait and
// are stored once it opens (the worker tries again at the retry interval).
void ExpectRowsOfTheOutageStored(CoreFixture& f, RunningServer& server,
                                 const std::function<void()>& giveBack) {
    const std::size_t before = server.ticks.size();
    ASSERT_TRUE(test::WaitUntil([&] { return server.ticks.size() >= before + 10; }));
    // Value requests are answered from what was measured since the start.
    EXPECT_NE(f.core.GetCurrentData(), nullptr);
    EXPECT_GT(f.core.GetMeasuredDataManager().PendingCount(), 0u);
    giveBack();
    ASSERT_TRUE(test::WaitUntil([&] { return f.core.PendingCount() == 0; }, 120000));
    const std::size_t cycles = server.ticks.size();
    server.window.reset();
    ASSERT_TRUE(f.core.WaitIdle());
    CDatabase db;
    db.OpenEx(f.core.GetDBConnectStrings().wertDB);
    CMesuredDataTab set(&db);
    set.Open();
    std::vector<std::int64_t> times;
    for (; !set.IsEOF(); set.MoveNext()) times.push_back(set.m_Timestamp);
    EXPECT_EQ(times.size(), cycles);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    bool reported = false;
    for (const test::LogRow& line : server.lines.lines) {
        reported = reported ||
                   line.message.rfind("Messwert-Datensätze nachträglich gespeichert: ", 0) == 0;
    }
    EXPECT_TRUE(reported);
}

TEST(DatabaseStartUpTest, AMeasuredDatabaseHeldAtStartUpIsOpenedLater) {
    CoreFixture f(false);
    auto lock = std::make_unique<test::SqliteLock>(f.env.Path("wert.db"));
    ASSERT_TRUE(lock->Locked());
    RunningServer server(f, f.userDB, f.wertDB, f.logDB);
    f.core.GetMeasuredDataManager().SetRetryInterval(1s);
    EXPECT_FALSE(f.core.GetMeasuredDataManager().IsLoaded());
    ExpectRowsOfTheOutageStored(f, server, [&] {
        QTest::qWait(static_cast<int>(std::chrono::milliseconds(kFreeze).count()) - 5000);
        lock.reset();
    });
    // One box for the database that could not be opened.
    const std::vector<std::string> texts = f.boxes.Texts();
    EXPECT_EQ(
        std::count_if(texts.begin(), texts.end(),
                      [](const std::string& text) { return text.rfind("DB-Exception: ", 0) == 0; }),
        1)
        << ::testing::PrintToString(texts);
}

TEST(DatabaseStartUpTest, PostgresStoppedAtStartUpIsOpenedWhenItIsBack) {
    if (!HavePostgres()) GTEST_SKIP() << "no PostgreSQL test server";
    const std::string wertDB = test::FreshPostgresDatabase();
    CoreFixture f(false);
    test::DatabaseOutage outage("");
    outage.Begin();
    RunningServer server(f, f.userDB, wertDB, f.logDB);
    f.core.GetMeasuredDataManager().SetRetryInterval(1s);
    ExpectRowsOfTheOutageStored(f, server, [&] {
        QTest::qWait(static_cast<int>(std::chrono::milliseconds(kFreeze).count()) - 5000);
        outage.End();
    });
}

// ---------------------------------------------------------- exactly once

TEST(ExactlyOnceTest, ALostCommitAnswerStoresTheLinesOnce) {
    if (!HavePostgres()) GTEST_SKIP() << "no PostgreSQL test server";
    const std::string direct = test::FreshPostgresDatabase();
    test::TcpRelay relay(test::TcpRelay::PortOf(direct));
    const std::string logDB = relay.Through(direct);
    test::TempEnv env;
    MessageBoxRecorder boxes;
    test::RecordingContext context(logDB);
    CLogManager manager(context);
    manager.Open();
    manager.SetRetryInterval(50ms);
    manager.Log("vorher", kLogEvent);
    ASSERT_TRUE(manager.WaitIdle());

    relay.LoseNextCommitAnswer();
    manager.Log("eins", kLogEvent);
    manager.Log("zwei", kLogEvent);
    ASSERT_TRUE(test::WaitUntil([&] { return relay.LostAnswers() == 1; }));
    // The worker meets the lost connection, connects again, finds its lines
    // stored and does not write them again.
    ASSERT_TRUE(test::WaitUntil([&] { return manager.PendingCount() == 0; }));
    ASSERT_TRUE(manager.WaitIdle());
    manager.Log("danach", kLogEvent);
    ASSERT_TRUE(manager.WaitIdle());

    // Each line once, in order; the lines were stored in time, so nothing
    // claims they were stored late.
    std::vector<std::string> stored;
    for (const test::LogRow& row : test::ReadLogRows(direct)) stored.push_back(row.message);
    EXPECT_EQ(stored, (std::vector<std::string>{"vorher", "eins", "zwei", "danach"}));
}

}  // namespace
}  // namespace ostrel
