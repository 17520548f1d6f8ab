// Value requests while consoles upload: the value round trip over loopback
// (500 out, the 67 bytes of 1500 back) against a real server (BenchServer,
// its window shown) with the station-upload port open, first with no
// uploads, then while a sender posts Ecowitt uploads with the right key at
// 100 a second (paced, each on a connection of its own, as consoles do).
// Printed: p50 and p99 of the round trip in both runs, their ratio, and the
// uploads accepted during the loaded run.
//
//   uploads_bench [round trips per run = 20000] [uploads a second = 100]
#include <QApplication>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/loopback_client.h"
#include "tests/support/http_probe.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kKey = "9A1B2C3D4E5F60718293A4B5C6D7E8F9";

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

std::vector<double> RoundTrips(int port, int count, bool& ok) {
    ostrel::bench::LoopbackClient client(port);
    const std::string request("\xF4\x01", 2);
    std::vector<double> ms;
    for (int i = 0; i < count + 20 && ok; ++i) {
        const Clock::time_point start = Clock::now();
        ok = client.Ask(request, 67) && static_cast<unsigned char>(client.Reply()[0]) == 0xDC;
        if (i >= 20)
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return ms;
}

// Posts uploads at the given rate until stop; the number answered 200.
int Upload(std::uint16_t port, int perSecond, const std::atomic<bool>& stop) {
    const std::string body = std::string("PASSKEY=") + kKey +
                             "&stationtype=GW1000B_V1.7.3&dateutc=now&tempf=33.8&humidity=93"
                             "&baromrelin=30.012&winddir=247&windspeedmph=6.9&dailyrainin=0.118";
    const std::string headers = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const auto interval = std::chrono::microseconds(1000000 / std::max(1, perSecond));
    Clock::time_point next = Clock::now();
    int accepted = 0;
    while (!stop) {
        ostrel::test::HttpConnection connection(port);
        if (connection.SendRequest("POST", "/data/report/", headers) && connection.Send(body)) {
            const auto response = connection.Read(10s);
            if (response && response->status == 200) ++accepted;
        }
        next += interval;
        std::this_thread::sleep_until(next);
    }
    return accepted;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int rate = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    ostrel::bench::UseOffscreenPlatform();
    QApplication app(argc, argv);
    std::uint16_t uploadPort = 0;
    ostrel::bench::BenchServer server(
        "JournalMode=WAL;SyncPragma=NORMAL;", [&](ostrel::bench::BenchServer& s) {
            uploadPort = ostrel::test::FreePort();
            s.Core().GetSettings().SetSourceSettings({uploadPort, kKey, "", "", ""});
        });
    bool ok = true;
    std::vector<double> quiet, loaded;
    int accepted = 0;
    std::thread client([&] {
        quiet = RoundTrips(server.Port(), count, ok);
        std::atomic<bool> stop{false};
        std::thread sender([&] { accepted = Upload(uploadPort, rate, stop); });
        std::this_thread::sleep_for(200ms);
        const Clock::time_point start = Clock::now();
        loaded = RoundTrips(server.Port(), count, ok);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        sender.join();
        std::printf("loaded run: %.1f s, %d uploads accepted (%.0f a second)\n", seconds, accepted,
                    accepted / (seconds + 0.2));
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    client.join();
    const double q50 = Percentile(quiet, 0.5), q99 = Percentile(quiet, 0.99);
    const double l50 = Percentile(loaded, 0.5), l99 = Percentile(loaded, 0.99);
    std::printf("500->1500 without uploads  p50 %6.3f ms p99 %6.3f ms\n", q50, q99);
    std::printf("500->1500 with %d uploads/s p50 %6.3f ms p99 %6.3f ms\n", rate, l50, l99);
    std::printf("ratio p50 %.2f p99 %.2f%s\n", l50 / q50, l99 / q99, ok ? "" : " (FAILED)");
    return ok ? 0 : 1;
}
