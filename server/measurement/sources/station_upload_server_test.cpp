/*
 * Runs a CStationUploadServer on the loopback interface and checks what it answers, hands over,
 * counts and logs. Post and Request each open a connection of their own, send one request and
 * return the answer, or nullopt if none came. Accepted uploads and log lines reach the test
 * through callbacks that append to vectors. They arrive as queued calls, so a test has to let the
 * event loop run, with WaitUntil or qWait, before it looks at those vectors. The later tests build
 * their own server to set another key, tighter bounds or an occupied port.
 */
#include "server/measurement/sources/station_upload_server.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/event_loop_wait.h"
#include "tests/support/http_probe.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::pair<std::string, int>>;

// The key the fixture's server accepts. It is repeated as PASSKEY in kBody and as ID in the GET
// targets, so all of them have to change together.
constexpr const char* kKey = "9A1B2C3D4E5F60718293A4B5C6D7E8F9";
constexpr const char* kBody =
    "PASSKEY=9A1B2C3D4E5F60718293A4B5C6D7E8F9&stationtype=GW1000B_V1.7.3"
    "&dateutc=2026-12-17+21:04:12&baromrelin=30.012&baromabsin=29.415&tempf=33.8&humidity=93"
    "&winddir=247&windspeedmph=6.9&windgustmph=11.4&dailyrainin=0.118&model=GW1000_Pro";

std::optional<test::HttpResponse> Post(std::uint16_t port, const std::string& path,
                                       const std::string& body, const char* source = nullptr) {
    test::HttpConnection connection(port, source);
    const std::string headers =
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n";
    // A failed send and a connection closed without an answer both end as nullopt, which callers
    // can tell apart from any HTTP status.
    if (!connection.SendRequest("POST", path, headers) || !connection.Send(body))
        return std::nullopt;
    return connection.Read(10s);
}

// Sends no body and no extra headers; everything the server judges is in the method and the
// target.
std::optional<test::HttpResponse> Request(std::uint16_t port, const std::string& method,
                                          const std::string& target) {
    test::HttpConnection connection(port);
    if (!connection.SendRequest(method, target)) return std::nullopt;
    return connection.Read(10s);
}

// GoogleTest builds a new fixture for each test, so the server's counters, its memory of senders
// and both vectors start fresh.
class UploadServerTest : public ::testing::Test {
protected:
    // Start returns nullopt on success. Port 0 lets the system pick a free port, which Port() then
    // reports; a failure here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(m_server.Start(0), std::nullopt); }

    // Both vectors are declared before m_server because members are destroyed in reverse order:
    // the server goes first, so its callbacks cannot write to a vector that is already gone.
    std::vector<StationUpload> m_uploads;
    Lines m_lines;
    // The password contains an ampersand on purpose: in a query it must be sent as %26, or it
    // would end the field after "s3cr".
    CStationUploadServer m_server{
        kKey, "s3cr&t", [this](const StationUpload& u) { m_uploads.push_back(u); },
        [this](const std::string& t, int p) { m_lines.emplace_back(t, p); }};
};

TEST_F(UploadServerTest, AnEcowittPostWithTheKeyIsTaken) {
    // kBody carries no PASSWORD field although the server has a password set; for this protocol
    // the key alone is enough.
    const auto response = Post(m_server.Port(), "/data/report/", kBody);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "success");
    // The HTTP answer can be here before the queued upload has been delivered, hence the wait.
    ASSERT_TRUE(test::WaitUntil([&] { return m_uploads.size() == 1; }));
    EXPECT_NEAR(*m_uploads[0].Value(Quantity::Temperature), 1.0, 1e-9);
    EXPECT_EQ(m_uploads[0].Value(Quantity::Precipitation), 3);
    EXPECT_EQ(m_lines, (Lines{{"Station: Sendungen von 127.0.0.1 angenommen", 0}}));
    // Any path; the line comes once per sender.
    EXPECT_EQ(Post(m_server.Port(), "/", kBody)->status, 200);
    ASSERT_TRUE(test::WaitUntil([&] { return m_uploads.size() == 2; }));
    EXPECT_EQ(m_lines.size(), 1u);
    // Accepted counts uploads, not senders: two posts from one address give 2, but only one log
    // line.
    EXPECT_EQ(m_server.Accepted(), 2u);
}

TEST_F(UploadServerTest, AWeatherUndergroundGetWithIdAndPassword) {
    const std::string query =
        "?ID=9A1B2C3D4E5F60718293A4B5C6D7E8F9&PASSWORD=s3cr%26t&action=updateraw"
        "&dateutc=now&tempf=-4.0&humidity=85&baromin=30.25&windspeedmph=12.0&winddir=315"
        "&dailyrainin=0.00&softwaretype=EasyWeather+V1.6.4&realtime=1&rtfreq=5";
    const auto response =
        Request(m_server.Port(), "GET", "/weatherstation/updateweatherstation.php" + query);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "success");
    ASSERT_TRUE(test::WaitUntil([&] { return m_uploads.size() == 1; }));
    EXPECT_NEAR(*m_uploads[0].Value(Quantity::Temperature), -20.0, 1e-9);
    EXPECT_EQ(m_uploads[0].protocol, UploadProtocol::Wunderground);

    // Each row isolates one reason for refusal. The 404 rows and the DELETE row carry the valid
    // query, so only the path or the method can be at fault; the 403 rows use a known path with
    // the password missing or wrong.
    const struct {
        const char* method;
        std::string target;
        int status;
    } refused[] = {
        {"GET", "/weatherstation/updateweatherstation.php?ID=9A1B2C3D4E5F60718293A4B5C6D7E8F9",
         403},  // no password
        {"GET",
         "/updateweatherstation.php?ID=9A1B2C3D4E5F60718293A4B5C6D7E8F9&PASSWORD=wrong&tempf=1",
         403},
        {"GET", "/weatherstation/other.php" + query, 404},
        {"GET", "/" + query, 404},
        {"PUT", "/data/report/", 405},
        {"DELETE", "/weatherstation/updateweatherstation.php" + query, 405},
    };
    for (const auto& c : refused) {
        const auto refusal = Request(m_server.Port(), c.method, c.target);
        ASSERT_TRUE(refusal) << c.target;
        EXPECT_EQ(refusal->status, c.status) << c.method << " " << c.target;
    }
    // An upload taken by mistake would still be queued here. Running the event loop for a moment
    // lets it arrive, so that the count below would show it.
    QTest::qWait(50);
    EXPECT_EQ(m_uploads.size(), 1u);
}

// A wrong key: 403, nothing taken, one line per sender and hour that names
// the key sent but never a password.
TEST_F(UploadServerTest, AWrongKeyIsRefusedAndLoggedOncePerSender) {
    const std::string wrong = "PASSKEY=0000AAAA&tempf=50&humidity=40";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Post(m_server.Port(), "/", wrong)->status, 403);
    // Without a PASSKEY field the log line ends after "Schlüssel ", with nothing in place of the
    // key.
    EXPECT_EQ(Post(m_server.Port(), "/", "tempf=50", "127.0.0.2")->status, 403);
    EXPECT_EQ(Request(m_server.Port(), "GET",
                      "/updateweatherstation.php?ID=x%01y&PASSWORD=topsecret&tempf=1")
                  ->status,
              403);  // from 127.0.0.1 again: no second line
    ASSERT_TRUE(test::WaitUntil([&] { return m_lines.size() == 2; }));
    // WaitUntil stops as soon as two lines are there; this extra time would let a surplus third
    // one show up.
    QTest::qWait(50);
    EXPECT_EQ(m_lines, (Lines{{"Station: Sendung von 127.0.0.1 abgelehnt, Schlüssel 0000AAAA", 2},
                              {"Station: Sendung von 127.0.0.2 abgelehnt, Schlüssel ", 2}}));
    EXPECT_TRUE(m_uploads.empty());
    // Three posts with the wrong key, one without a key and one GET make 5: refusals are counted
    // each time, even when no line is logged.
    EXPECT_EQ(m_server.Refused(), 5u);
}

// With no key configured, an empty key in the request would match by plain comparison. The server
// must refuse it in both protocols. The log callback is empty too, so refusals have to work
// without one.
TEST(UploadServerKeyTest, AnEmptyKeyTakesNothing) {
    std::vector<StationUpload> uploads;
    CStationUploadServer server("", "", [&](const StationUpload& u) { uploads.push_back(u); }, {});
    ASSERT_EQ(server.Start(0), std::nullopt);
    EXPECT_EQ(Post(server.Port(), "/", "PASSKEY=&tempf=50")->status, 403);
    EXPECT_EQ(
        Request(server.Port(), "GET", "/updateweatherstation.php?ID=&PASSWORD=&tempf=1")->status,
        403);
    EXPECT_EQ(server.Accepted(), 0u);
}

// A body over 16 KiB is not taken, whether announced or sent in chunks.
TEST_F(UploadServerTest, ABodyOverTheBoundIsRefused) {
    std::string big = kBody;
    // "&pad=" has 5 characters, so the new size is size + 5 + (16384 − size − 5 + 1) = 16385, one
    // byte over the bound.
    big += "&pad=" + std::string(16 * 1024 - big.size() - 5 + 1, 'x');
    ASSERT_EQ(big.size(), 16u * 1024 + 1);
    const auto announced = Post(m_server.Port(), "/", big);
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->status, 413);

    // A chunked request announces no length, so the server can only notice the excess while
    // reading: 3 × 8192 = 24576 bytes against 16384.
    test::HttpConnection chunked(m_server.Port());
    ASSERT_TRUE(chunked.SendRequest("POST", "/", "Transfer-Encoding: chunked\r\n"));
    for (int i = 0; i < 3; ++i) {
        const std::string chunk(8 * 1024, 'y');
        char size[16];
        // A chunk starts with its size in hexadecimal; 8192 becomes "2000".
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        // The server may refuse and close before all chunks are sent. A failed send therefore only
        // ends the loop, and the answer is read afterwards.
        if (!chunked.Send(size) || !chunked.Send(chunk + "\r\n")) break;
    }
    chunked.Send("0\r\n\r\n");
    const auto streamed = chunked.Read(10s);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->status, 413);

    // Exactly at the bound is fine.
    big.pop_back();
    EXPECT_EQ(Post(m_server.Port(), "/", big)->status, 200);
    ASSERT_TRUE(test::WaitUntil([&] { return m_uploads.size() == 1; }));
    QTest::qWait(50);
    // Only the post of exactly 16384 bytes was handed over, neither of the two larger ones.
    EXPECT_EQ(m_uploads.size(), 1u);
}

// Uploads from several senders at once are all answered and handed over in
// each sender's order, while the owning thread's timers keep running in
// between (the readings arrive as queued calls, not all at the end).
TEST_F(UploadServerTest, AFloodIsAnsweredAndLeavesTheEventLoopRunning) {
    constexpr int kSenders = 4, kEach = 100;
    int ticks = 0;
    std::vector<int> ticksAtUpload;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // An interval of 0 fires on every pass of the event loop, so ticks shows whether the loop gets
    // its turn between uploads.
    timer.start(0);
    std::atomic<int> answered{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        // s is captured by value, because the loop changes it while the thread is already running.
        senders.emplace_back([&, s] {
            const std::string source = "127.0.0." + std::to_string(s + 1);
            for (int i = 0; i < kEach; ++i) {
                // Humidity carries the sender (0 to 3) and wind direction the running number (0 to
                // 99). Both are valid readings that need no conversion, so they come out unchanged
                // and identify each upload.
                const std::string body = std::string("PASSKEY=") + kKey +
                                         "&humidity=" + std::to_string(s) +
                                         "&winddir=" + std::to_string(i);
                const auto response = Post(m_server.Port(), "/", body, source.c_str());
                // The threads only count successes; the comparison follows on the test's thread
                // once they are joined.
                if (response && response->status == 200) ++answered;
            }
        });
    }
    // The condition is evaluated repeatedly, and resize fills only the new places with the current
    // tick. If 3 uploads are there at tick 5 and 10 at tick 8, places 0 to 2 hold 5 and places 3
    // to 9 hold 8.
    ASSERT_TRUE(test::WaitUntil([&] {
        ticksAtUpload.resize(m_uploads.size(), ticks);
        return m_uploads.size() == kSenders * kEach;
    }));
    // All uploads can be in before the last answers have reached their senders, so answered is
    // final only after the joins.
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(answered.load(), kSenders * kEach);
    // The next running number expected from each sender. Uploads of different senders may
    // interleave freely; within one sender a gap, a repeat or a swap fails the comparison.
    std::vector<int> next(kSenders, 0);
    for (const StationUpload& u : m_uploads) {
        const int s = static_cast<int>(*u.Value(Quantity::Humidity));
        EXPECT_EQ(*u.Value(Quantity::WindDirection), next[s]++);
    }
    EXPECT_LT(ticksAtUpload.front(), ticksAtUpload.back());
}

// At most maxConnections at once (a further one waits), and maxPerAddress
// from one address (a further one is closed); a connection that sends
// nothing is closed after the time-out.
TEST(UploadServerBoundsTest, ConnectionsAreBoundedAndSilentOnesClosed) {
    UploadServerOptions options;
    options.maxConnections = 3;
    options.maxPerAddress = 2;
    options.timeoutSeconds = 1;
    int taken = 0;
    CStationUploadServer server(
        kKey, "", [&](const StationUpload&) { ++taken; }, {}, options);
    ASSERT_EQ(server.Start(0), std::nullopt);
    const std::string body = std::string("PASSKEY=") + kKey + "&tempf=50";
    {
        test::HttpConnection a(server.Port(), "127.0.0.1");
        test::HttpConnection b(server.Port(), "127.0.0.1");
        // A single byte is the start of a request that never gets finished, so each connection
        // keeps its place until the time-out.
        ASSERT_TRUE(a.Send("P") && b.Send("P"));  // both taken, both waiting
        // Gives the server time to take both connections; otherwise the next one might not be the
        // third from its address.
        QTest::qWait(100);
        EXPECT_EQ(Post(server.Port(), "/", body, "127.0.0.1"), std::nullopt);  // third from one
        test::HttpConnection c(server.Port(), "127.0.0.2");
        // The third connection in all, from a second address: it breaks no limit per address but
        // uses up maxConnections.
        ASSERT_TRUE(c.Send("P"));
        QTest::qWait(100);
        // A fourth waits in the listening queue: it is answered only once a
        // silent one has been closed by the time-out.
        const auto fourth = Post(server.Port(), "/", body, "127.0.0.3");
        ASSERT_TRUE(fourth);
        EXPECT_EQ(fourth->status, 200);
        // By the time the fourth is answered, a and b have been silent for about the time-out, so
        // 100 ms is enough for them. c began at least 100 ms later and gets more time.
        EXPECT_TRUE(a.WaitClosed(100ms));  // the first ones to go silent
        EXPECT_TRUE(b.WaitClosed(100ms));
        EXPECT_TRUE(c.WaitClosed(10s));
    }
    // With the silent connections gone, their places are free again and a post is answered as
    // usual.
    const auto response = Post(server.Port(), "/", body, "127.0.0.3");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

// A failed Start returns an error and leaves the server as if never started: not running, and with
// port 0 rather than the port it was asked for.
TEST(UploadServerPortTest, APortInUseIsReported) {
    CStationUploadServer first("k", "", {}, {});
    ASSERT_EQ(first.Start(0), std::nullopt);
    CStationUploadServer second("k", "", {}, {});
    EXPECT_NE(second.Start(first.Port()), std::nullopt);
    EXPECT_FALSE(second.IsRunning());
    EXPECT_EQ(second.Port(), 0);
}

}  // namespace
}  // namespace ostrel
