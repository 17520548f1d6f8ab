// The web face under load: GET /api/current from 1 and from 50 clients at
// once, each asking again as soon as it has its answer, for a few seconds,
// against the web server in this process (a day of one-minute rows
// published, as Halvane publishes them after a cycle). Each client has a loopback address
// of its own and keeps its connection while the server keeps it (from 16
// open connections on it closes each after its answer; the client then
// connects again, and that connect counts in the request's time). Printed:
// the median and 99th percentile of a request's time, requests per second,
// how many answers came on a new connection, and the process's resident
// memory (peak). Also /api/history, the largest body, the same way.
//
//   web_bench [seconds per run = 5]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/daten_rows.h"
#include "server/web/web_server.h"
#include "tests/support/http_probe.h"
#include "tests/support/web_sample.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct ClientResult {
    std::vector<double> micros;
    int reconnects = 0;
    int failures = 0;
};

ClientResult RunClient(std::uint16_t port, const std::string& source, const char* path,
                       Clock::time_point end) {
    ClientResult result;
    std::unique_ptr<ostrel::test::HttpConnection> connection;
    while (Clock::now() < end) {
        const Clock::time_point start = Clock::now();
        if (!connection || !connection->Connected()) {
            connection = std::make_unique<ostrel::test::HttpConnection>(port, source.c_str());
            ++result.reconnects;
        }
        std::optional<ostrel::test::HttpResponse> response;
        if (connection->SendRequest("GET", path)) response = connection->Read(30s);
        if (!response || response->status != 200) {
            ++result.failures;
            connection.reset();
            continue;
        }
        result.micros.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (response->Header("Connection") == "close") connection.reset();
    }
    return result;
}

double Percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void Run(std::uint16_t port, const char* path, int clients, std::chrono::seconds duration) {
    const Clock::time_point end = Clock::now() + duration;
    std::vector<ClientResult> results(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            results[static_cast<std::size_t>(i)] =
                RunClient(port, "127.0.1." + std::to_string(1 + i), path, end);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<double> all;
    int reconnects = 0, failures = 0;
    for (ClientResult& r : results) {
        all.insert(all.end(), r.micros.begin(), r.micros.end());
        reconnects += r.reconnects;
        failures += r.failures;
    }
    const double perSecond =
        static_cast<double>(all.size()) / static_cast<double>(duration.count());
    const double p50 = Percentile(all, 0.50), p99 = Percentile(all, 0.99);
    std::printf(
        "%-13s %3d client%s  p50 %8.3f ms  p99 %8.3f ms  %8.0f req/s  %6d on a new "
        "connection  %d failed  peak RSS %ld KiB\n",
        path, clients, clients == 1 ? " " : "s", p50 / 1000, p99 / 1000, perSecond, reconnects,
        failures, ostrel::bench::PeakKiB());
}

}  // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds duration(argc > 1 ? std::atoi(argv[1]) : 5);
    const std::int64_t end = std::time(nullptr) / 300 * 300;
    // A day of one-minute rows (Trigger 1, the default).
    const ostrel::test::WebSampleDay day = ostrel::test::MakeWebSampleDay(end, 0, 60);
    ostrel::CWebPublisher publisher;
    publisher.Publish(ostrel::MakeWebSnapshot(&day.current, end, std::nullopt, day.rows, {}));
    ostrel::WebServerOptions options;
    options.address = "127.0.0.1";
    ostrel::CWebServer server(publisher, options);
    if (const auto error = server.Start(0)) {
        std::fprintf(stderr, "cannot listen: %s\n", error->c_str());
        return 1;
    }
    std::printf("web server on 127.0.0.1:%u, %zu rows of history, resident %ld KiB\n",
                server.Port(), day.rows.size(), ostrel::bench::ResidentKiB());
    Run(server.Port(), "/api/current", 1, duration);
    Run(server.Port(), "/api/current", 50, duration);
    Run(server.Port(), "/api/history", 1, duration);
    Run(server.Port(), "/api/history", 50, duration);
    server.Stop();
    return 0;
}
