// Many desktops at once: 1, 10 and 50 simulated clients, each sending a
// value request (500) once a second (their seconds spread evenly) for a
// while, against a server in a child process of its own (BenchServer, SQLite
// files in WAL mode, MaxClients 64). Printed side by side: the round trip's
// median and 99th percentile, the server's CPU time (user + system) and its
// peak memory (from wait4), and the peak memory per client beyond the first.
//
//   clients_bench [seconds = 60] [client counts = 1,10,50]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Appended to each of the server's three SQLite connect strings, so all its databases run with the
// same journal settings.
constexpr const char* kWal = "JournalMode=WAL;SyncPragma=NORMAL;";

// The signal handler does nothing but set this flag, because Qt calls are not async-signal-safe; a
// timer on the event loop turns it into a quit.
volatile sig_atomic_t g_stop = 0;

// The server: writes its port to fd, then serves until SIGTERM.
int RunServer(int fd, int argc, char** argv) {
    // Installed before the slow startup, so a SIGTERM that arrives early is remembered until the
    // first poll instead of killing the process.
    signal(SIGTERM, [](int) { g_stop = 1; });
    ostrel::bench::UseOffscreenPlatform();
    QApplication app(argc, argv);
    ostrel::bench::BenchServer server(
        kWal, [](ostrel::bench::BenchServer& s) { s.Core().SetMaxClients(64); });
    const int port = server.Port();
    // Sent only once the server is constructed, so the parent's blocking read of the port doubles
    // as its wait for readiness.
    if (write(fd, &port, sizeof port) != static_cast<ssize_t>(sizeof port)) return 1;
    close(fd);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (g_stop) app.quit();
    });
    poll.start(50);
    app.exec();
    return 0;
}

// One client: a request on every tick, the round trips in microseconds.
std::vector<double> RunClient(int port, Clock::time_point first, Clock::time_point end,
                              int* failures) {
    std::vector<double> trips;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    // Keeps Nagle's algorithm from delaying the two-byte request, which would distort the round
    // trip.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ++*failures;
        ::close(fd);
        return trips;
    }
    // Ticks advance from the schedule, not from the reply, so slow answers do not shift the
    // rhythm. After a reply that took over a second, sleep_until returns at once and the next
    // request goes out immediately.
    for (Clock::time_point tick = first; tick < end; tick += std::chrono::seconds(1)) {
        std::this_thread::sleep_until(tick);
        const Clock::time_point sent = Clock::now();
        // The bytes are 500 in little-endian order: 0xF4 + 1 * 256 = 244 + 256. MSG_NOSIGNAL makes
        // a closed connection an error return rather than a SIGPIPE that ends the whole benchmark.
        if (::send(fd, "\xF4\x01", 2, MSG_NOSIGNAL) != 2) break;
        char reply[67];
        std::size_t got = 0;
        // TCP may deliver the 67 bytes in pieces, so reading goes on until all have come, the peer
        // closes (0) or an error occurs (-1).
        while (got < sizeof reply) {
            const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // 0xDC is the low byte of the reply code 1500 (5 * 256 + 220). A short or different reply
        // ends this client, keeping the trips it has already timed.
        if (got < sizeof reply || static_cast<unsigned char>(reply[0]) != 0xDC) {
            ++*failures;
            break;
        }
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    ::close(fd);
    return trips;
}

struct Result {
    int clients = 0;
    std::size_t trips = 0;
    int failures = 0;
    double p50Ms = 0, p99Ms = 0, maxMs = 0;
    double cpuS = 0;
    long peakKiB = 0;
};

// Nearest-rank percentile. It sorts the caller's vector in place, and Run relies on that order for
// the maximum. With 60 values, p = 0.50 gives 0.5 * 59 + 0.5 = 30, so v[30].
double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

Result Run(int clients, int seconds, int argc, char** argv) {
    Result result;
    result.clients = clients;
    int fds[2];
    if (pipe(fds) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // _exit skips the exit handlers and stdio buffers inherited from the parent, so pending
        // output is not printed twice.
        _exit(RunServer(fds[1], argc, argv));
    }
    // Without closing this copy of the write end, the read below would never see end of file if
    // the child died before sending its port.
    close(fds[1]);
    int port = 0;
    if (read(fds[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) port = 0;
    close(fds[0]);

    std::vector<double> trips;
    std::mutex mutex;
    if (port != 0) {
        // Half a second of lead lets the threads start and connect before the first tick.
        const Clock::time_point start = Clock::now() + std::chrono::milliseconds(500);
        const Clock::time_point end = start + std::chrono::seconds(seconds);
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i) {
            // With 50 clients the offsets are 0, 20, ... 980 ms. All stay below a second, so over
            // 60 s each client still gets 60 ticks.
            const Clock::time_point first = start + std::chrono::milliseconds(1000 * i / clients);
            threads.emplace_back([&, first] {
                int failures = 0;
                std::vector<double> mine = RunClient(port, first, end, &failures);
                // Each thread gathers its trips privately and takes the lock once at the end, so
                // contention cannot affect the timings.
                std::lock_guard lock(mutex);
                trips.insert(trips.end(), mine.begin(), mine.end());
                result.failures += failures;
            });
        }
        for (std::thread& t : threads) t.join();
    }
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    // Reaps the child and returns its usage over its whole life, startup and shutdown included.
    wait4(pid, &status, 0, &usage);
    result.trips = trips.size();
    result.p50Ms = Percentile(trips, 0.50) / 1000.0;
    result.p99Ms = Percentile(trips, 0.99) / 1000.0;
    // The last element is the largest only because Percentile has already sorted trips.
    result.maxMs = trips.empty() ? 0 : trips.back() / 1000.0;
    result.cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.peakKiB = usage.ru_maxrss;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    std::vector<int> counts = {1, 10, 50};
    if (argc > 2) {
        counts.clear();
        std::stringstream list(argv[2]);
        std::string item;
        while (std::getline(list, item, ',')) counts.push_back(std::atoi(item.c_str()));
    }

    std::vector<Result> results;
    for (int clients : counts) {
        std::fprintf(stderr, "(%d clients for %d s...)\n", clients, seconds);
        results.push_back(Run(clients, seconds, argc, argv));
    }

    std::printf("%d s, each client one value request a second\n", seconds);
    std::printf("%8s %8s %9s %9s %9s %10s %12s %11s %8s\n", "clients", "trips", "p50 ms", "p99 ms",
                "max ms", "server CPU", "server peak", "peak/client", "failed");
    for (const Result& r : results) {
        const Result& one = results.front();
        // The first count listed is the baseline. Peaks of 60000 KiB at 1 client and 64900 KiB at
        // 50 would give 4900 / 49 = 100 KiB each.
        const double perClient =
            r.clients > one.clients
                ? static_cast<double>(r.peakKiB - one.peakKiB) / (r.clients - one.clients)
                : 0.0;
        std::printf("%8d %8zu %9.2f %9.2f %9.2f %8.2f s %8ld KiB %7.0f KiB %8d\n", r.clients,
                    r.trips, r.p50Ms, r.p99Ms, r.maxMs, r.cpuS, r.peakKiB, perClient, r.failures);
    }
    if (results.size() > 1 && results.front().p99Ms > 0) {
        std::printf("p99 at %d clients / p99 at %d client(s): %.2f\n", results.back().clients,
                    results.front().clients, results.back().p99Ms / results.front().p99Ms);
    }
    return 0;
}
