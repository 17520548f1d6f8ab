// How long the server's window stands still while another program holds the
// log database: an in-process server runs its acquisition cycle every
// period; after a few seconds a second connection (the sqlite3 library, on a
// thread of its own) holds an exclusive transaction on the log database file
// for hold seconds, then lets go. Printed: the longest gap between two timer
// ticks before, during and after the hold, and the ticks in each phase.
// The connect strings are the plain defaults (no busy time-out of our own).
//
//   timer_gap_bench [hold seconds = 10] [period ms = 100]
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "tests/support/sqlite_lock.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Phase {
    const char* name;
    Clock::time_point from;
    Clock::time_point to;
};

}  // namespace

int main(int argc, char** argv) {
    const int holdSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int periodMs = argc > 2 ? std::atoi(argv[2]) : 100;
    constexpr int kCalmSeconds = 3;

    ostrel::bench::UseOffscreenPlatform();
    QApplication app(argc, argv);
    ostrel::bench::BenchServer server;

    std::vector<Clock::time_point> ticks;
    QObject::connect(&server.Window().GetAcquisitionTimer(), &QTimer::timeout,
                     [&] { ticks.push_back(Clock::now()); });
    server.Window().SetAcquisitionPeriodMs(periodMs);

    // The holder: calm, hold, calm; its times mark the phases.
    const Clock::time_point start = Clock::now();
    std::atomic<bool> locked{false};
    Clock::time_point lockedAt, releasedAt;
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::seconds(kCalmSeconds));
        {
            ostrel::test::SqliteLock lock(server.Path("log.db"));
            locked = lock.Locked();
            lockedAt = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(holdSeconds));
        }
        releasedAt = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kCalmSeconds));
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    holder.join();
    if (!locked) {
        std::fprintf(stderr, "timer_gap_bench: the log database could not be locked\n");
        return 1;
    }

    // Each gap between two ticks belongs to the phase in which it ends.
    const Phase phases[] = {{"before", start, lockedAt},
                            {"held", lockedAt, releasedAt},
                            {"after", releasedAt, Clock::now()}};
    std::printf("period %d ms, log database held %d s\n", periodMs, holdSeconds);
    std::printf("%-8s %8s %16s\n", "phase", "ticks", "longest gap ms");
    double overall = 0;
    for (const Phase& phase : phases) {
        double longest = 0;
        int count = 0;
        for (std::size_t i = 1; i < ticks.size(); ++i) {
            if (ticks[i] <= phase.from || ticks[i] > phase.to) continue;
            longest = std::max(longest, Ms(ticks[i] - ticks[i - 1]));
            ++count;
        }
        overall = std::max(overall, longest);
        std::printf("%-8s %8d %16.0f\n", phase.name, count, longest);
    }
    std::printf("longest gap between two ticks: %.0f ms\n", overall);
    std::printf("boxes raised: %zu\n", server.Boxes());
    return 0;
}
