#include "server/web/web_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>

#include "server/context/server_context.h"
#include "server/web/web_face.h"
#include "server/web/web_json.h"
#include "server/web/web_test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/http_probe.h"
#include "tests/support/web_sample.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::FreePort;
using test::HttpConnection;
using test::HttpRequest;
using test::HttpResponse;

constexpr std::int64_t kEnd = 1700000000;

std::shared_ptr<const WebSnapshot> SampleSnapshot(std::int64_t end = kEnd, int variant = 0) {
    const test::WebSampleDay day = test::MakeWebSampleDay(end, variant);
    return MakeWebSnapshot(&day.current, end, WebWarning{2, end - 30}, day.rows, {},
                           test::AllFrom(ValueSource::Station));
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

class WebServerTest : public ::testing::Test {
protected:
    // The server on address (empty: every address, for the tests that reach
    // it over IPv4 and IPv6), on a free port, with these bounds.
    void Start(WebServerOptions options = {}, const char* address = "127.0.0.1") {
        options.address = address;
        server = std::make_unique<CWebServer>(publisher, options);
        const auto error = server->Start(0);
        ASSERT_FALSE(error) << *error;
        port = server->Port();
        ASSERT_NE(port, 0);
    }
    std::optional<HttpResponse> Get(std::string_view path, std::string_view headers = {}) {
        return HttpRequest(port, "GET", path, headers);
    }

    CWebPublisher publisher;
    std::unique_ptr<CWebServer> server;
    std::uint16_t port = 0;
};

// Every route over HTTP: status and headers, and the JSON carries exactly
// what a desktop client receives in a value and a history reply for the
// same records.
TEST_F(WebServerTest, EveryRouteOverHttp) {
    const test::WebSampleDay day = test::MakeWebSampleDay(kEnd);
    publisher.Publish(MakeWebSnapshot(&day.current, kEnd, std::nullopt, day.rows, {},
                                      test::AllFrom(ValueSource::Station)));
    Start();
    struct Case {
        const char* path;
        int status;
        const char* type;
    };
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8"},
        {"/halvane.js", 200, "text/javascript; charset=utf-8"},
        {"/halvane.css", 200, "text/css; charset=utf-8"},
        {"/halvane.svg", 200, "image/svg+xml"},
        {"/chart.js", 200, "text/javascript; charset=utf-8"},
        {"/api/current", 200, "application/json"},
        {"/api/current?t=1", 200, "application/json"},  // a query is ignored
        {"/api/history", 200, "application/json"},
        {"/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
        {"/nichts", 404, "text/plain; charset=utf-8"},
        {"/api/../api/current", 404, "text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto response = Get(c.path);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->Header("Content-Type"), c.type);
        EXPECT_EQ(response->Header("Content-Security-Policy"), "default-src 'self'");
        EXPECT_EQ(response->Header("X-Content-Type-Options"), "nosniff");
        EXPECT_TRUE(response->Header("Cache-Control"));
        EXPECT_TRUE(response->Header("Date"));
        EXPECT_EQ(response->Header("Content-Length"), std::to_string(response->body.size()));
        EXPECT_EQ(response->HeaderCount("Content-Type"), 1);
    }
    const QJsonObject current = test::Parse(Get("/api/current")->body);
    test::ExpectValuesCarry(current["Werte"].toObject(), test::ValuesReply(day.current),
                            test::AllFrom(ValueSource::Station));
    EXPECT_EQ(test::Seconds(current["Timestamp"]), kEnd);
    test::ExpectRowsCarry(test::Parse(Get("/api/history")->body)["Zeilen"].toArray(),
                          test::HistoryReply(day.rows));
    EXPECT_NE(Get("/chart.js")->body.substr(0, 100).find("Chart.js v"), std::string::npos);
}

// HEAD: the headers of GET, no body; several requests share one connection;
// a request names the tag it has and gets 304.
TEST_F(WebServerTest, HeadKeepAliveAndRevalidation) {
    publisher.Publish(SampleSnapshot());
    Start();
    HttpConnection connection(port);
    ASSERT_TRUE(connection.SendRequest("GET", "/api/history"));
    const auto got = connection.Read(10s);
    ASSERT_TRUE(got);
    ASSERT_TRUE(connection.SendRequest("HEAD", "/api/history"));
    const auto head = connection.Read(10s, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->Header("Content-Length"), std::to_string(got->body.size()));
    EXPECT_EQ(head->Header("ETag"), got->Header("ETag"));
    EXPECT_EQ(head->Header("Content-Security-Policy"), "default-src 'self'");
    ASSERT_TRUE(connection.SendRequest("GET", "/api/history",
                                       "If-None-Match: " + *got->Header("ETag") + "\r\n"));
    const auto revalidated = connection.Read(10s);
    ASSERT_TRUE(revalidated);  // the HEAD sent no body: this is the next response
    EXPECT_EQ(revalidated->status, 304);
    EXPECT_TRUE(revalidated->body.empty());
    EXPECT_EQ(revalidated->Header("ETag"), got->Header("ETag"));
    // A 304 has no body of its own: no length that would claim one, and
    // nothing that frames one; the connection ends after it, and nothing
    // follows the empty line.
    EXPECT_FALSE(revalidated->Header("Content-Length"));
    EXPECT_FALSE(revalidated->Header("Transfer-Encoding"));
    EXPECT_EQ(revalidated->Header("Content-Security-Policy"), "default-src 'self'");
    EXPECT_EQ(revalidated->Header("Connection"), "close");
    EXPECT_EQ(connection.RestUntilClosed(10s), "");

    // The next cycle is seen on the next connection.
    publisher.Publish(SampleSnapshot(kEnd + 300, 1));
    HttpConnection again(port);
    ASSERT_TRUE(again.SendRequest("GET", "/api/history",
                                  "If-None-Match: " + *got->Header("ETag") + "\r\n"));
    const auto next = again.Read(10s);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_NE(next->Header("ETag"), got->Header("ETag"));
}

// Any method but GET and HEAD: 405 with Allow, at once, body or not.
TEST_F(WebServerTest, OtherMethodsAreRefused) {
    publisher.Publish(SampleSnapshot());
    Start();
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"}) {
        SCOPED_TRACE(method);
        HttpConnection connection(port);
        ASSERT_TRUE(connection.SendRequest(method, "/api/current", "Content-Length: 1000000\r\n"));
        connection.Send(std::string(1000, 'x'));
        const auto response = connection.Read(10s);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 405);
        EXPECT_EQ(response->Header("Allow"), "GET, HEAD");
        EXPECT_EQ(response->Header("Content-Security-Policy"), "default-src 'self'");
        EXPECT_TRUE(connection.WaitClosed(10s));  // the body is not read
    }
}

// A request of exactly size bytes: the request line, Host, the header lines
// line(0), line(1), ... while they fit, one X-Pad line that fills up to size,
// and the empty line.
std::string RequestOf(std::size_t size, const std::function<std::string(int)>& line) {
    constexpr std::size_t kPadLine = 9;  // "X-Pad: " and its line end
    std::string head = "GET /api/current HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0;; ++i) {
        const std::string next = line(i);
        if (head.size() + next.size() + 2 + kPadLine + 2 > size) break;
        head += next + "\r\n";
    }
    head += "X-Pad: " + std::string(size - 2 - head.size() - kPadLine, 'a') + "\r\n";
    return head + "\r\n";
}

// Request line and headers up to 8 KiB are answered, however many headers
// and cookies they are made of; beyond, 431 with the page's security
// headers, and the connection is closed; the server goes on serving.
TEST_F(WebServerTest, RequestsUpTo8KiBAreAnswered) {
    publisher.Publish(SampleSnapshot());
    Start();
    const auto none = [](int) { return std::string(1 << 20, 'x'); };  // fits nowhere
    const auto small = [](int i) { return "X-H" + std::to_string(i) + ": 1"; };
    const auto tiny = [](int) { return std::string("h:"); };
    const auto cookies = [](int count, std::size_t each) {
        return [count, each](int i) {
            if (i > 0) return std::string("X-After: 1");
            std::string line = "Cookie: ";
            for (int c = 0; c < count; ++c) {
                const std::string name = "c" + std::to_string(c) + "=";
                line += name + std::string(each - name.size(), 'v') + (c + 1 < count ? "; " : "");
            }
            return line;
        };
    };
    const auto tinyCookies = [](int count) {
        return [count](int i) {
            if (i > 0) return std::string("X-After: 1");
            std::string line = "Cookie: ";
            for (int c = 0; c < count; ++c) line += "k=;";
            return line;
        };
    };
    struct Case {
        const char* what;
        std::size_t size;
        std::function<std::string(int)> line;
        int status;
    };
    const Case cases[] = {
        {"one large header", 8192, none, 200},
        {"60 cookies of 40 bytes", 2800, cookies(60, 40), 200},
        {"150 small headers", 150 * 9 + 50, small, 200},
        {"8 KiB of small headers", 8192, small, 200},
        {"8 KiB of tiny headers", 8192, tiny, 200},
        {"8 KiB of cookies", 8192, cookies(400, 14), 200},
        {"8 KiB of tiny cookies", 8192, tinyCookies(2600), 200},
        {"9 KiB, one large header", 9 * 1024, none, 431},
        {"9 KiB of tiny headers", 9 * 1024, tiny, 431},
        {"9 KiB of tiny cookies", 9 * 1024, tinyCookies(2900), 431},
        {"12 KiB", 12 * 1024, none, 431},
        {"64 KiB", 64 * 1024, none, 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string request = RequestOf(c.size, c.line);
        ASSERT_EQ(request.size(), c.size);
        HttpConnection connection(port);
        ASSERT_TRUE(connection.Send(request));
        const auto response = connection.Read(10s);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status) << response->body;
        EXPECT_EQ(response->Header("Content-Security-Policy"), "default-src 'self'");
        EXPECT_EQ(response->Header("X-Content-Type-Options"), "nosniff");
        if (c.status == 431) {
            EXPECT_TRUE(connection.WaitClosed(10s));
        }
    }
    {
        // A request line alone beyond the bound.
        HttpConnection longLine(port);
        longLine.Send("GET /" + std::string(16 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto response = longLine.Read(10s);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 431);
        EXPECT_EQ(response->Header("Content-Security-Policy"), "default-src 'self'");
        EXPECT_TRUE(longLine.WaitClosed(10s));
    }
    const auto after = Get("/api/current");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

// The server's end, in this process, of the connection whose client end
// has the port clientPort; -1 when there is none.
int ServerEndOf(std::uint16_t clientPort) {
    int found = -1;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (fd <= 2 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            continue;
        const std::uint16_t port =
            ntohs(peer.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
        if (port == clientPort) found = fd;
    }
    ::closedir(dir);
    return found;
}

// A client that asks for Chart.js again and again and reads nothing: what
// the server's kernel holds for it stays within the connection's small send
// buffer, not the megabytes the kernel would otherwise grow it to.
TEST_F(WebServerTest, AClientThatDoesNotReadHoldsLittleMemory) {
    publisher.Publish(SampleSnapshot());
    Start();
    HttpConnection greedy(port);
    std::string requests;
    for (int i = 0; i < 64; ++i) requests += "GET /chart.js HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(greedy.Send(requests));
    int serverEnd = -1;
    for (int i = 0; i < 500 && serverEnd < 0; ++i) {
        serverEnd = ServerEndOf(greedy.LocalPort());
        if (serverEnd < 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(serverEnd, 0);
    // Until the queue stops growing: what is queued and the buffer's size.
    int queued = -1, stableFor = 0;
    for (int i = 0; i < 200 && stableFor < 10; ++i) {
        std::this_thread::sleep_for(20ms);
        int now = 0;
        ASSERT_EQ(::ioctl(serverEnd, SIOCOUTQ, &now), 0);
        stableFor = now == queued ? stableFor + 1 : 0;
        queued = now;
    }
    int buffer = 0;
    socklen_t length = sizeof buffer;
    ASSERT_EQ(::getsockopt(serverEnd, SOL_SOCKET, SO_SNDBUF, &buffer, &length), 0);
    EXPECT_GT(queued, 0);
    EXPECT_LE(queued, 256 * 1024);
    EXPECT_LE(buffer, 256 * 1024);  // 128 KiB, doubled by the kernel
}

// Holds a connection open in the middle of its request.
HttpConnection Held(std::uint16_t port, const std::string& source) {
    HttpConnection connection(port, source.c_str());
    connection.Send("GET /api/current HTTP/1.1\r\n");
    return connection;
}

bool WaitForConnections(const CWebServer& server, unsigned count) {
    for (int i = 0; i < 1000 && server.OpenConnections() != count; ++i)
        std::this_thread::sleep_for(10ms);
    return server.OpenConnections() == count;
}

// Holds connections from one source, each in the middle of its request,
// opening the next one as soon as the server closes one (50 ms later), as a
// host that tries to take every place would; until it is destroyed.
class Holder {
public:
    Holder(std::uint16_t port, std::string source)
        : m_thread([this, port, source = std::move(source)] {
              while (!m_stop) {
                  HttpConnection connection = Held(port, source);
                  while (!m_stop && connection.Connected() && !connection.WaitClosed(100ms)) {
                  }
                  std::this_thread::sleep_for(50ms);
              }
          }) {}
    ~Holder() {
        m_stop = true;
        m_thread.join();
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A client that asks as the page does, from source.
bool Answered(std::uint16_t port, const char* source) {
    HttpConnection poller(port, source);
    if (!poller.SendRequest("GET", "/api/current")) return false;
    const auto response = poller.Read(10s);
    return response && response->status == 200;
}

// All 32 places taken by connections waiting for their request headers,
// from 32 addresses: a newcomer is answered, and for it the connection that
// has waited longest is closed; the next newcomer closes the next one.
TEST_F(WebServerTest, AFullServerGivesUpTheConnectionThatWaitedLongest) {
    publisher.Publish(SampleSnapshot());
    Start();
    std::vector<HttpConnection> held;
    for (int i = 0; i < 32; ++i) {
        held.push_back(Held(port, "127.0.0." + std::to_string(2 + i)));
        ASSERT_TRUE(WaitForConnections(*server, static_cast<unsigned>(i + 1)));
    }
    for (std::size_t newcomer = 0; newcomer < 2; ++newcomer) {
        SCOPED_TRACE(newcomer);
        EXPECT_TRUE(Answered(port, "127.0.0.100"));
        EXPECT_TRUE(held[newcomer].WaitClosed(10s));
        EXPECT_FALSE(held[newcomer + 1].WaitClosed(100ms));
        // The newcomer's answer closed its connection: one more takes the place.
        held.push_back(Held(port, "127.0.0." + std::to_string(40 + newcomer)));
        ASSERT_TRUE(WaitForConnections(*server, 32));
    }
    EXPECT_FALSE(held.back().WaitClosed(100ms));
}

// A newcomer waits in the listening queue only while every place is taken
// by a request whose headers are in: 32 clients that ask for a reply far
// larger than the socket buffers (a Chart.js of 3 MiB) and read nothing keep
// it waiting; when one of them goes, it is answered.
TEST_F(WebServerTest, ANewcomerWaitsOnlyWhileEveryConnectionIsBusy) {
    publisher.Publish(SampleSnapshot());
    const std::string bigChart = ::testing::TempDir() + "web_server_test_chart.js";
    std::ofstream(bigChart) << "/* Chart.js v0 */" << std::string(3 << 20, ' ');
    WebServerOptions options;
    options.chartJsPath = bigChart;
    Start(options);
    std::vector<HttpConnection> busy;
    for (int i = 0; i < 32; ++i) {
        busy.emplace_back(port, ("127.0.0." + std::to_string(2 + i)).c_str());
        ASSERT_TRUE(busy.back().SendRequest("GET", "/chart.js"));
    }
    ASSERT_TRUE(WaitForConnections(*server, 32)) << server->OpenConnections();
    HttpConnection extra(port, "127.0.0.100");
    ASSERT_TRUE(extra.SendRequest("GET", "/api/current"));
    EXPECT_FALSE(extra.Read(2s));  // not taken while all 32 are busy
    busy.front().Close();
    const auto response = extra.Read(10s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    std::remove(bigChart.c_str());
}

// An IPv4 address and an IPv6 /64 get a quarter of the places each: the
// ninth connection from one of them is closed at once, unanswered; another
// address is still served.
TEST_F(WebServerTest, AQuarterOfThePlacesPerAddress) {
    publisher.Publish(SampleSnapshot());
    Start({}, "");
    for (const char* source : {"127.0.0.7", "::1"}) {
        SCOPED_TRACE(source);
        std::vector<HttpConnection> held;
        for (int i = 0; i < 8; ++i) held.push_back(Held(port, source));
        ASSERT_TRUE(WaitForConnections(*server, 8));
        HttpConnection ninth(port, source);
        ninth.SendRequest("GET", "/api/current");
        EXPECT_FALSE(ninth.Read(10s));  // closed at once, unanswered
        EXPECT_TRUE(ninth.WaitClosed(10s));
        EXPECT_TRUE(Answered(port, "127.0.0.8"));
        held.clear();
        ASSERT_TRUE(WaitForConnections(*server, 0));
    }
}

// One host that tries to hold every place, over IPv4 and IPv6 together,
// leaves another host's requests answered: 16 unfinished requests from
// 127.0.0.1 and 16 from ::1, opened again as soon as they are closed; and
// 40 such clients from 40 addresses, as a host with many addresses.
TEST_F(WebServerTest, OneHostCannotShutOthersOut) {
    publisher.Publish(SampleSnapshot());
    Start({}, "");
    {
        std::vector<std::unique_ptr<Holder>> host;
        for (int i = 0; i < 32; ++i)
            host.push_back(std::make_unique<Holder>(port, i % 2 == 0 ? "127.0.0.1" : "::1"));
        std::this_thread::sleep_for(1s);  // let it take its places first
        for (int poll = 0; poll < 3; ++poll) EXPECT_TRUE(Answered(port, "127.0.0.2")) << poll;
        EXPECT_LE(server->OpenConnections(), 16u + 1u);
    }
    {
        std::vector<std::unique_ptr<Holder>> host;
        for (int i = 0; i < 40; ++i)
            host.push_back(std::make_unique<Holder>(port, "127.0.1." + std::to_string(1 + i)));
        std::this_thread::sleep_for(1s);
        for (int poll = 0; poll < 3; ++poll) EXPECT_TRUE(Answered(port, "127.0.0.2")) << poll;
    }
}

// Request headers must arrive within 10 s of a connection's start or of its
// previous answer: a client that sends half a request, one that sends
// nothing and one that was answered and then says nothing are closed then,
// although their request and idle times are far longer.
TEST_F(WebServerTest, HeadersMustArriveWithin10Seconds) {
    publisher.Publish(SampleSnapshot());
    WebServerOptions options;
    options.requestTimeout = 120s;
    options.idleTimeoutSeconds = 120;
    Start(options);
    HttpConnection half = Held(port, "127.0.0.3");
    HttpConnection silent(port, "127.0.0.4");
    HttpConnection answered(port, "127.0.0.5");
    ASSERT_TRUE(answered.SendRequest("GET", "/api/current"));
    ASSERT_TRUE(answered.Read(10s));
    EXPECT_TRUE(half.WaitClosed(60s));
    EXPECT_TRUE(silent.WaitClosed(60s));
    EXPECT_TRUE(answered.WaitClosed(60s));
}

// Few connections are kept alive; from half the limit on, each is closed
// after its answer.
TEST_F(WebServerTest, ConnectionsAreKeptAliveUntilHalfTheLimit) {
    publisher.Publish(SampleSnapshot());
    Start();
    HttpConnection quiet(port);
    ASSERT_TRUE(quiet.SendRequest("GET", "/api/current"));
    const auto kept = quiet.Read(10s);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->Header("Connection"));
    std::vector<HttpConnection> held;
    for (int i = 0; i < 15; ++i) held.push_back(Held(port, "127.0.0." + std::to_string(20 + i)));
    ASSERT_TRUE(WaitForConnections(*server, 16));
    ASSERT_TRUE(quiet.SendRequest("GET", "/api/current"));
    const auto busy = quiet.Read(10s);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->Header("Connection"), "close");
    EXPECT_TRUE(quiet.WaitClosed(10s));
}

// A client that sends its request one byte a second is cut off when its
// time is up; meanwhile and afterwards the others are served at once.
TEST_F(WebServerTest, ASlowClientIsCutOff) {
    publisher.Publish(SampleSnapshot());
    WebServerOptions options;
    options.requestTimeout = 2s;
    Start(options);
    const std::string request = "GET /api/current HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    HttpConnection slow(port, "127.0.0.3");
    std::atomic<std::size_t> sent{0};
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        for (const char c : request) {
            if (stop || !slow.Send(std::string_view(&c, 1))) return;
            ++sent;
            for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
        }
    });
    for (int i = 0; i < 3; ++i) {
        const auto response = Get("/api/current");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
    }
    const bool closed = slow.WaitClosed(30s);
    stop = true;
    dribble.join();
    EXPECT_TRUE(closed);
    EXPECT_LT(sent.load(), request.size());  // cut off before its request was whole
    const auto after = Get("/api/current");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

// A connection that says nothing is closed after the idle time, also after
// a request it was answered; one that keeps asking is not.
TEST_F(WebServerTest, IdleConnectionsAreClosed) {
    publisher.Publish(SampleSnapshot());
    WebServerOptions options;
    options.idleTimeoutSeconds = 1;
    options.requestTimeout = 60s;
    Start(options);
    HttpConnection silent(port);
    HttpConnection answered(port);
    ASSERT_TRUE(answered.SendRequest("GET", "/api/current"));
    ASSERT_TRUE(answered.Read(10s));
    EXPECT_TRUE(silent.WaitClosed(30s));
    EXPECT_TRUE(answered.WaitClosed(30s));
}

TEST_F(WebServerTest, ARequestedPortThatIsTakenIsAFailure) {
    Start();
    CWebServer second(publisher, WebServerOptions{"127.0.0.1"});
    const auto error = second.Start(port);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, std::generic_category().message(EADDRINUSE));
    EXPECT_FALSE(second.IsRunning());
    EXPECT_EQ(second.Port(), 0);

    CWebServer badAddress(publisher, WebServerOptions{"no.such.address"});
    EXPECT_TRUE(badAddress.Start(0));
    EXPECT_FALSE(badAddress.IsRunning());
}

// Stop joins the thread and gives back the port and every descriptor; the
// server starts again on the same port.
TEST_F(WebServerTest, StopReleasesEverything) {
    publisher.Publish(SampleSnapshot());
    const int before = OpenDescriptors();
    Start();
    const std::uint16_t first = port;
    HttpConnection open(port);  // a connection still open when it stops
    ASSERT_TRUE(open.SendRequest("GET", "/api/current"));
    ASSERT_TRUE(open.Read(10s));
    server->Stop();
    EXPECT_FALSE(server->IsRunning());
    EXPECT_EQ(server->Port(), 0);
    EXPECT_TRUE(open.WaitClosed(10s));
    open.Close();
    EXPECT_EQ(OpenDescriptors(), before);
    server->Stop();  // again: nothing

    CWebServer again(publisher, WebServerOptions{"127.0.0.1"});
    ASSERT_FALSE(again.Start(first));
    EXPECT_EQ(again.Port(), first);
    const auto response = HttpRequest(first, "GET", "/api/current");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

// The face as the server starts it: its port setting, the lines it logs.
TEST(WebFaceTest, StartLogLines) {
    using Lines = std::vector<std::pair<std::string, int>>;
    CWebFace off;
    WebStartResult result = off.Start(0);
    EXPECT_FALSE(result.running);
    EXPECT_EQ(result.logLines, Lines{});
    EXPECT_FALSE(off.IsRunning());

    for (const int bad : {-1, 65536, 100000}) {
        CWebFace face;
        result = face.Start(bad);
        EXPECT_FALSE(result.running);
        EXPECT_EQ(result.logLines,
                  (Lines{{"Web: Port " + std::to_string(bad) +
                              " kann nicht geöffnet werden: keine gültige Portnummer",
                          kLogFailure}}));
    }

    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    CWebFace face;
    face.Publish(SampleSnapshot());
    result = face.Start(port);
    EXPECT_TRUE(result.running);
    EXPECT_EQ(result.logLines,
              (Lines{{"Web: Seite unter Port " + std::to_string(port), kLogEvent}}));
    EXPECT_EQ(face.Port(), port);
    // Every local address: the loopback one among them.
    const auto response = HttpRequest(port, "GET", "/api/current");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);

    CWebFace taken;
    result = taken.Start(port);
    EXPECT_FALSE(result.running);
    EXPECT_EQ(result.logLines,
              (Lines{{"Web: Port " + std::to_string(port) + " kann nicht geöffnet werden: " +
                          std::generic_category().message(EADDRINUSE),
                      kLogFailure}}));
    face.Stop();

    WebServerOptions noChart;
    noChart.chartJsPath = "/nonexistent/chart.min.js";
    CWebFace withoutCharts(noChart);
    result = withoutCharts.Start(port);
    EXPECT_TRUE(result.running);
    EXPECT_EQ(result.logLines,
              (Lines{{"Web: Seite unter Port " + std::to_string(port), kLogEvent},
                     {"Web: Chart.js fehlt (/nonexistent/chart.min.js), die Seite zeigt keine "
                      "Diagramme",
                      kLogFailure}}));
    EXPECT_EQ(HttpRequest(port, "GET", "/chart.js")->status, 404);
}

// The WebAddress setting: empty, the page is on every address, IPv4 and
// IPv6; one address, only there. A text that is no numeric address is a
// failure with its line.
TEST(WebFaceTest, TheAddressItListensOn) {
    using Lines = std::vector<std::pair<std::string, int>>;
    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    const auto reached = [port](const char* source) {
        HttpConnection connection(port, source);
        if (!connection.SendRequest("GET", "/api/current")) return false;
        const auto response = connection.Read(10s);
        return response && response->status == 200;
    };
    const struct {
        const char* address;
        bool overIPv4, overIPv6;
        const char* logLine;
    } cases[] = {
        {"", true, true, ""},
        {"127.0.0.1", true, false, " auf 127.0.0.1"},
        {"::1", false, true, " auf ::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        CWebFace face;
        face.Publish(SampleSnapshot());
        const WebStartResult result = face.Start(port, c.address);
        EXPECT_TRUE(result.running);
        EXPECT_EQ(
            result.logLines,
            (Lines{{"Web: Seite unter Port " + std::to_string(port) + c.logLine, kLogEvent}}));
        EXPECT_EQ(reached("127.0.0.1"), c.overIPv4);
        EXPECT_EQ(reached("::1"), c.overIPv6);
    }
    CWebFace wrong;
    const WebStartResult result = wrong.Start(port, "wetter-pc.local");
    EXPECT_FALSE(result.running);
    EXPECT_EQ(result.logLines,
              (Lines{{"Web: Port " + std::to_string(port) +
                          " kann nicht geöffnet werden: keine gültige Adresse (wetter-pc.local)",
                      kLogFailure}}));
}

}  // namespace
}  // namespace ostrel
