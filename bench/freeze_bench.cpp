// What the window and the clients see while a database does not answer. An
// in-process server (BenchServer: CServerCore and its window, listening on
// loopback) runs its acquisition timer every 100 ms while a client on a
// thread of its own sends a value request (500, 67 bytes of 1500 back)
// every 100 ms. Each database is frozen in turn for the hold time: the
// SQLite file held by another program (an exclusive transaction); with a
// PostgreSQL test server (OSTREL_TEST_PG_CONNECT, as scripts/pg-test-server.sh
// prints it) also each PostgreSQL database, its table locked by another
// connection (LOCK TABLE ... ACCESS EXCLUSIVE) and, separately, its
// backend stopped with SIGSTOP. On SQLite the server also publishes to an
// MQTT broker (Debian's mosquitto, started here), which is then stopped with
// SIGSTOP in a phase of its own. Printed per phase: the value round trip's
// p50 and p99 and the longest gap between two timer ticks, beside the same
// without a freeze.
//
// Then the value round trip back to back beside a bare loopback echo of the
// same sizes (2 bytes out, 67 back, answered on the same kind of event
// loop), and their ratio.
//
//   freeze_bench [hold seconds = 20] [round trips = 2000]
#include <unistd.h>

#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/loopback_client.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/pg_database.h"
#include "tests/support/pg_freeze.h"
#include "tests/support/sqlite_lock.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPeriodMs = 100;
const std::string kValueRequest("\xF4\x01", 2);

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// One timed round trip on client: in ms, or -1 when it failed.
double TimedAsk(ostrel::bench::LoopbackClient& client, const std::string& request, std::size_t n) {
    const Clock::time_point start = Clock::now();
    return client.Ask(request, n) ? Ms(Clock::now() - start) : -1;
}

// Answers every 2 bytes with 67, on the thread that runs Qt's event loop.
class EchoServer : public QObject {
public:
    EchoServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                const QByteArray in = socket->readAll();
                for (int i = 0; i + 1 < in.size(); i += 2) socket->write(QByteArray(67, 'x'));
                socket->flush();
            });
        });
    }
    int Port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

struct Figures {
    std::string phase;
    std::vector<double> trips;
    double longestGapMs = 0;
    int failed = 0;
};

// The acquisition timer's ticks, recorded on the UI thread.
class Ticks {
public:
    void Add() {
        std::lock_guard lock(m_mutex);
        m_ticks.push_back(Clock::now());
    }
    double LongestGapMs(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(m_mutex);
        double longest = 0;
        for (std::size_t i = 1; i < m_ticks.size(); ++i) {
            if (m_ticks[i] <= from || m_ticks[i] > to) continue;
            longest = std::max(longest, Ms(m_ticks[i] - m_ticks[i - 1]));
        }
        // A timer that did not tick at all since from.
        const Clock::time_point last = m_ticks.empty() ? from : std::max(from, m_ticks.back());
        return std::max(longest, Ms(to - last));
    }

private:
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_ticks;
};

// Sends a value request every kPeriodMs for hold, with freeze() before and
// thaw() after.
Figures RunPhase(const std::string& phase, int port, Ticks& ticks, std::chrono::seconds hold,
                 const std::function<bool()>& freeze, const std::function<void()>& thaw) {
    Figures figures{phase, {}, 0, 0};
    if (freeze && !freeze()) {
        figures.failed = -1;
        return figures;
    }
    ostrel::bench::LoopbackClient client(port);
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    while (Clock::now() < start + hold) {
        const double trip = TimedAsk(client, kValueRequest, 67);
        if (trip < 0) {
            ++figures.failed;
            break;
        }
        figures.trips.push_back(trip);
        next += std::chrono::milliseconds(kPeriodMs);
        std::this_thread::sleep_until(next);
    }
    figures.longestGapMs = ticks.LongestGapMs(start, Clock::now());
    if (thaw) thaw();
    std::this_thread::sleep_for(3s);  // what waited is written before the next phase
    return figures;
}

void Print(const Figures& f) {
    if (f.failed < 0) {
        std::printf("%-44s (could not freeze)\n", f.phase.c_str());
        return;
    }
    std::printf(
        "%-44s %6zu trips  p50 %8.3f ms  p99 %9.3f ms  max %9.1f ms  longest timer gap %7.0f "
        "ms%s\n",
        f.phase.c_str(), f.trips.size(), Percentile(f.trips, 0.5), Percentile(f.trips, 0.99),
        Percentile(f.trips, 1.0), f.longestGapMs, f.failed > 0 ? "  (a request failed)" : "");
    std::fflush(stdout);
}

// Round trips back to back.
std::vector<double> BackToBack(int port, int count) {
    ostrel::bench::LoopbackClient client(port);
    for (int i = 0; i < 20; ++i) client.Ask(kValueRequest, 67);
    std::vector<double> trips;
    for (int i = 0; i < count; ++i) {
        const double trip = TimedAsk(client, kValueRequest, 67);
        if (trip < 0) break;
        trips.push_back(trip);
    }
    return trips;
}

}  // namespace

int main(int argc, char** argv) {
    const auto hold = std::chrono::seconds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 20);
    const int roundTrips = argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000;

    ostrel::bench::UseOffscreenPlatform();
    QApplication app(argc, argv);

    // With a PostgreSQL server, its three databases take part as well.
    const std::string pgServer = ostrel::test::PostgresConnect();
    struct PgDatabase {
        const char* what;
        const char* table;
        std::string connect;  // with its application_name
        std::string name;
    };
    std::vector<PgDatabase> pg;
    if (!pgServer.empty()) {
        const std::string tag = std::to_string(getpid());
        pg = {{"log", "LogTab", "", "bench_log_" + tag},
              {"user", "User", "", "bench_user_" + tag},
              {"measured-value", "Daten", "", "bench_wert_" + tag}};
        for (PgDatabase& db : pg) {
            db.connect =
                ostrel::test::WithApplicationName(ostrel::test::FreshPostgresDatabase(), db.name);
        }
    }

    std::vector<Figures> results;
    int status = 0;
    // One server per backend: the SQLite files of its own, then PostgreSQL.
    for (int backend = 0; backend < (pg.empty() ? 1 : 2); ++backend) {
        // On SQLite the server publishes every cycle's state to a broker.
        QTemporaryDir brokerDir;
        std::unique_ptr<ostrel::test::MosquittoBroker> broker;
        if (backend == 0) {
            broker =
                std::make_unique<ostrel::test::MosquittoBroker>(brokerDir.path().toStdString());
            if (!broker->Start()) {
                std::printf("mosquitto did not start\n");
                return 1;
            }
        }
        ostrel::bench::BenchServer server("", [&](ostrel::bench::BenchServer& s) {
            if (backend == 1) {
                s.Core().SetDBConnectStrings(pg[1].connect, pg[2].connect, pg[0].connect);
            }
            if (broker) {
                ostrel::MqttSettings mqtt;
                mqtt.m_Host = "127.0.0.1";
                mqtt.m_Port = broker->Port();
                mqtt.m_User = ostrel::test::MosquittoBroker::kUser;
                mqtt.m_Password = ostrel::test::MosquittoBroker::kPassword;
                s.Core().GetSettings().SetMqttSettings(mqtt);
            }
        });
        if (backend == 1) server.Core().GetUserManager().AddUser("anna", "Anna-Pw1", 0);
        Ticks ticks;
        QObject::connect(&server.Window().GetAcquisitionTimer(), &QTimer::timeout,
                         [&ticks] { ticks.Add(); });
        server.Window().SetAcquisitionPeriodMs(kPeriodMs);
        const int port = server.Port();
        const std::string label = backend == 0 ? "SQLite" : "PostgreSQL";

        std::thread controller([&] {
            std::this_thread::sleep_for(2s);
            results.push_back(RunPhase(label + ": no freeze", port, ticks, hold, {}, {}));
            Print(results.back());
            if (backend == 0) {
                const struct {
                    const char* what;
                    const char* file;
                } files[] = {{"log", "log.db"}, {"user", "user.db"}, {"measured-value", "wert.db"}};
                for (const auto& f : files) {
                    std::unique_ptr<ostrel::test::SqliteLock> lock;
                    results.push_back(RunPhase(
                        label + ": " + f.what + " database held", port, ticks, hold,
                        [&] {
                            lock = std::make_unique<ostrel::test::SqliteLock>(server.Path(f.file));
                            return lock->Locked();
                        },
                        [&] { lock.reset(); }));
                    Print(results.back());
                }
                results.push_back(RunPhase(
                    label + ": MQTT broker stopped (SIGSTOP)", port, ticks, hold,
                    [&] {
                        broker->Freeze();
                        return true;
                    },
                    [&] { broker->Thaw(); }));
                Print(results.back());
            } else {
                for (const PgDatabase& db : pg) {
                    std::unique_ptr<ostrel::test::PgTableLock> lock;
                    results.push_back(RunPhase(
                        label + ": " + db.what + " table locked", port, ticks, hold,
                        [&] {
                            lock =
                                std::make_unique<ostrel::test::PgTableLock>(db.connect, db.table);
                            return lock->Hold();
                        },
                        [&] { lock.reset(); }));
                    Print(results.back());
                    std::unique_ptr<ostrel::test::PgStoppedBackend> stopped;
                    results.push_back(RunPhase(
                        label + ": " + db.what + " backend stopped", port, ticks, hold,
                        [&] {
                            stopped = std::make_unique<ostrel::test::PgStoppedBackend>(
                                ostrel::test::BackendPid(db.connect, db.name));
                            return stopped->Stopped();
                        },
                        [&] { stopped.reset(); }));
                    Print(results.back());
                }
            }
            if (backend == 0) {
                EchoServer* echo = nullptr;
                QMetaObject::invokeMethod(
                    &app, [&] { echo = new EchoServer(); }, Qt::BlockingQueuedConnection);
                const std::vector<double> served = BackToBack(port, roundTrips);
                const std::vector<double> echoed = BackToBack(echo->Port(), roundTrips);
                QMetaObject::invokeMethod(
                    &app, [&] { delete echo; }, Qt::BlockingQueuedConnection);
                std::printf(
                    "value round trip back to back (%d): server p50 %.3f ms p99 %.3f ms | bare "
                    "loopback echo p50 %.3f ms p99 %.3f ms | ratio p50 %.2fx (goal at most 3)\n",
                    roundTrips, Percentile(served, 0.5), Percentile(served, 0.99),
                    Percentile(echoed, 0.5), Percentile(echoed, 0.99),
                    Percentile(served, 0.5) / Percentile(echoed, 0.5));
                std::fflush(stdout);
            }
            QMetaObject::invokeMethod(
                &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        app.exec();
        controller.join();
        if (server.Boxes() > 0)
            std::printf("(%s: %zu boxes raised)\n", label.c_str(), server.Boxes());
    }
    for (const Figures& f : results) {
        if (f.failed != 0) status = 1;
    }
    return status;
}
