// The value round trip over loopback (500 out, the 67 bytes of 1500 back)
// against a real server (BenchServer: CServerCore and its window, SQLite
// files in WAL mode) whose [Daten] holds one day, one year or ten years of
// one-minute rows, beside the floor: the same 1,441 newest rows read
// straight from the file with the sqlite3 library. Also printed, to show
// where the time goes: GetCurrentData called directly, the log lines one
// request writes and what one log line costs (window and [LogTab]). Then
// the history round trip (520 out, 1520 with the rows of the last day back)
// at each size.
//
// The round trips are timed twice: with the main window shown, as the
// program runs, and hidden (the same server without the work of its log
// list). The parent fills the files (not measured); each size runs in a
// child process of its own, so that each has its own peak memory (VmHWM).
//
//   round_trip_bench [repetitions = 200]
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/daten_rows.h"
#include "bench/loopback_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWal = "JournalMode=WAL;SyncPragma=NORMAL;";

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Wall times of fn in milliseconds, after a few warm-up calls.
std::vector<double> Times(int repetitions, const std::function<void()>& fn) {
    for (int i = 0; i < 3; ++i) fn();
    std::vector<double> ms;
    for (int i = 0; i < repetitions; ++i) {
        const Clock::time_point start = Clock::now();
        fn();
        ms.push_back(Ms(Clock::now() - start));
    }
    return ms;
}

using ostrel::bench::LoopbackClient;

// Sends 520 and reads the whole 1520; the count of its entries, or -1.
long AskHistory(LoopbackClient& client) {
    if (!client.Ask(std::string("\x08\x02", 2), 6)) return -1;
    const auto byte = [&](int i) { return static_cast<unsigned char>(client.Reply()[i]); };
    const long count = byte(2) | (byte(3) << 8) | (byte(4) << 16) | (long(byte(5)) << 24);
    std::string entries;
    return client.Receive(entries, static_cast<std::size_t>(count) * 29) ? count : -1;
}

long LogRows(const std::string& logFile) {
    sqlite3* db = nullptr;
    long rows = -1;
    if (sqlite3_open_v2(logFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM \"LogTab\"", -1, &stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            rows = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// The medians a child hands back to the parent.
struct Medians {
    double value = -1;    // 500 -> 1500, window shown
    double history = -1;  // 520 -> 1520, window shown
    double floor = -1;
};

int Child(const std::string& file, int repetitions, const char* label, int resultFd, int argc,
          char** argv) {
    ostrel::bench::UseOffscreenPlatform();
    QApplication app(argc, argv);
    ostrel::bench::BenchServer server(kWal, [&](ostrel::bench::BenchServer& s) {
        const ostrel::DBConnectStrings strings = s.Core().GetDBConnectStrings();
        s.Core().SetDBConnectStrings(strings.userDB, ostrel::test::SqliteConnect(file) + kWal,
                                     strings.logDB);
    });
    const std::string logFile = server.Path("log.db");

    // Each round trip with the main window shown (as the program runs), then
    // hidden (the same server without the work of its log list).
    std::vector<double> trips[2], historyTrips[2];
    long historyRows = -1;
    double linesPerRequest = -1;
    bool ok = true;
    std::thread client([&] {
        LoopbackClient c(server.Port());
        const std::string request("\xF4\x01", 2);
        ok = c.Ask(request, 67) && static_cast<unsigned char>(c.Reply()[0]) == 0xDC;
        const long before = LogRows(logFile);
        for (int hidden = 0; hidden < 2 && ok; ++hidden) {
            if (hidden == 1) {
                QMetaObject::invokeMethod(
                    &server.Window(), [&] { server.Window().hide(); },
                    Qt::BlockingQueuedConnection);
            }
            trips[hidden] = Times(repetitions, [&] { ok = c.Ask(request, 67) && ok; });
            if (hidden == 0) {
                // The last request's last lines may not be in yet: a near count.
                linesPerRequest = static_cast<double>(LogRows(logFile) - before) /
                                  static_cast<double>(repetitions + 3);
            }
            historyTrips[hidden] = Times(repetitions, [&] { historyRows = AskHistory(c); });
        }
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    client.join();

    const std::vector<double> direct =
        Times(repetitions, [&] { (void)server.Core().GetCurrentData(); });
    const std::vector<double> logLine =
        Times(repetitions, [&] { server.Core().Log("Benchmark: eine Protokollzeile", 4); });
    std::vector<double> floor;
    std::pair<int, int> floorResult{-1, -1};
    {
        ostrel::bench::NewestRowsFloor rows(file);
        if (rows.Ok()) floor = Times(repetitions, [&] { floorResult = rows.Run(); });
    }
    const Medians medians{Percentile(trips[0], 0.5), Percentile(historyTrips[0], 0.5),
                          Percentile(floor, 0.5)};
    std::printf(
        "%-9s 500->1500 p50 %6.3f ms (%4.1fx floor) p99 %6.3f | window hidden p50 %6.3f ms "
        "(%4.1fx) p99 %6.3f | floor %6.3f ms (%d rows)\n",
        label, medians.value, medians.value / medians.floor, Percentile(trips[0], 0.99),
        Percentile(trips[1], 0.5), Percentile(trips[1], 0.5) / medians.floor,
        Percentile(trips[1], 0.99), medians.floor, floorResult.second);
    std::printf(
        "%-9s 520->1520 p50 %6.3f ms p99 %6.3f | window hidden p50 %6.3f ms p99 %6.3f | %ld "
        "rows\n",
        label, medians.history, Percentile(historyTrips[0], 0.99), Percentile(historyTrips[1], 0.5),
        Percentile(historyTrips[1], 0.99), historyRows);
    std::printf(
        "%-9s GetCurrentData alone %6.3f ms | %.1f log lines a request, one line %6.3f ms | "
        "VmHWM %ld KiB%s\n",
        label, Percentile(direct, 0.5), linesPerRequest, Percentile(logLine, 0.5),
        ostrel::bench::PeakKiB(), ok ? "" : " (FAILED)");
    std::fflush(stdout);
    if (write(resultFd, &medians, sizeof medians) != static_cast<ssize_t>(sizeof medians)) {
        ok = false;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::string(argv[1]) == "--child") {
        return Child(argv[2], std::atoi(argv[3]), argv[4], std::atoi(argv[5]), argc, argv);
    }
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("ostrel-round-trip-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::int64_t newest = std::time(nullptr);

    int status = 0;
    std::vector<std::pair<std::string, Medians>> results;
    for (const ostrel::bench::ArchiveSize& size : ostrel::bench::kArchiveSizes) {
        const std::string file = (dir / (std::to_string(size.rows) + ".db")).string();
        const Clock::time_point fillStart = Clock::now();
        try {
            ostrel::bench::FillDaten(file, size.rows, newest);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fill failed: %s\n", e.what());
            status = 1;
            break;
        }
        std::fprintf(stderr, "(%s: %ld rows filled in %.1f s, not measured)\n", size.label,
                     size.rows, Ms(Clock::now() - fillStart) / 1000.0);
        int fds[2];
        if (pipe(fds) != 0) return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string reps = std::to_string(repetitions);
            const std::string fd = std::to_string(fds[1]);
            execl("/proc/self/exe", argv[0], "--child", file.c_str(), reps.c_str(), size.label,
                  fd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        Medians medians;
        if (read(fds[0], &medians, sizeof medians) == static_cast<ssize_t>(sizeof medians)) {
            results.emplace_back(size.label, medians);
        }
        close(fds[0]);
        int childStatus = 0;
        waitpid(pid, &childStatus, 0);
        if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) status = 1;
        std::filesystem::remove(file);
    }
    std::filesystem::remove_all(dir);
    if (results.size() == std::size(ostrel::bench::kArchiveSizes)) {
        const Medians& day = results.front().second;
        const Medians& decade = results.back().second;
        std::printf(
            "10 years: value round trip %.2fx its floor (goal at most 3); history round trip "
            "%.2fx that at 1 day (goal at most 1.2)\n",
            decade.value / decade.floor, decade.history / day.history);
    }
    return status;
}
