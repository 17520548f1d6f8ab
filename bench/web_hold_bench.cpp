// The web face while one host tries to hold every connection: 16 threads
// from 127.0.0.1 and 16 from ::1 each open a connection, send half a request
// and wait; when the server closes it, the thread opens the next one (after
// 50 ms, so that a refused connection does not become a busy loop). Meanwhile
// a page's poller on 127.0.0.2 asks for /api/current every 5 s, as the page
// does, and waits at most until its next poll. Printed: the poller's answers
// out of its polls, and how many connections the holding host opened.
//
//   web_hold_bench [polls = 20]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "server/web/web_server.h"
#include "tests/support/http_probe.h"
#include "tests/support/web_sample.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPollPeriod = 5s;

// One holding thread: half a request on each connection it opens.
void Hold(std::uint16_t port, const char* source, const std::atomic<bool>& stop,
          std::atomic<int>& opened) {
    while (!stop) {
        ostrel::test::HttpConnection connection(port, source);
        if (connection.Connected()) {
            ++opened;
            connection.Send("GET /api/current HTTP/1.1\r\nHost: x\r\n");
            while (!stop && !connection.WaitClosed(200ms)) {
            }
        }
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int polls = argc > 1 ? std::atoi(argv[1]) : 20;
    const std::int64_t end = std::time(nullptr) / 300 * 300;
    const ostrel::test::WebSampleDay day = ostrel::test::MakeWebSampleDay(end, 0, 60);
    ostrel::CWebPublisher publisher;
    publisher.Publish(ostrel::MakeWebSnapshot(&day.current, end, std::nullopt, day.rows, {}));
    // Every address, so that IPv4 and IPv6 both reach it (a free port).
    ostrel::CWebServer server(publisher, ostrel::WebServerOptions{});
    if (const auto error = server.Start(0)) {
        std::fprintf(stderr, "cannot listen: %s\n", error->c_str());
        return 1;
    }
    const std::uint16_t port = server.Port();
    std::printf("web server on port %u; a host holds connections from 127.0.0.1 and ::1\n", port);

    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> holders;
    for (int i = 0; i < 32; ++i)
        holders.emplace_back(Hold, port, i % 2 == 0 ? "127.0.0.1" : "::1", std::cref(stop),
                             std::ref(opened));
    std::this_thread::sleep_for(2s);  // let the host take its places first

    int answered = 0;
    for (int i = 0; i < polls; ++i) {
        const Clock::time_point next = Clock::now() + kPollPeriod;
        ostrel::test::HttpConnection poller(port, "127.0.0.2");
        bool ok = false;
        if (poller.SendRequest("GET", "/api/current")) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
            const auto response = poller.Read(left);
            ok = response && response->status == 200;
        }
        answered += ok ? 1 : 0;
        std::printf("poll %2d: %s\n", i + 1, ok ? "answered" : "not answered");
        std::fflush(stdout);
        std::this_thread::sleep_until(next);
    }
    stop = true;
    for (std::thread& thread : holders) thread.join();
    server.Stop();
    std::printf("answers: %d of %d; the holding host opened %d connections\n", answered, polls,
                opened.load());
    return 0;
}
