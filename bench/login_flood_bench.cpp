// A correct credential request while another address floods the server with
// wrong guesses. First, for comparison, the user alone: from 127.0.0.2 a
// correct 507 (the plain check), each on a connection of its own, the next
// one 100 ms after the answer, for 5 s. Then rounds of 5 s: a fresh flooding
// address (127.0.1.<round>) sends 300 wrong passwords within the round's
// first second, each on a connection of its own that it closes right after
// sending, while the user goes on as before. Printed for both: the time from
// sending the user's request to its reply, p50 and p99, and how many of the
// user's requests were refused (1514) or got no reply.
//
// Against a real server (BenchServer: CServerCore and its window, SQLite
// files), with room for 64 clients, so that only the checks are measured.
//
//   login_flood_bench [rounds = 3]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "common/net_message.h"
#include "common/trace.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kGuessesPerSecond = 300;
constexpr auto kRoundLength = 5s;
constexpr auto kProbeEvery = 100ms;

std::string CheckRequest(const std::string& password) {
    ostrel::TraceCapture swallow;
    ostrel::CNetMessage message(ostrel::NETMSG_PASSWORD_CHANGE_REQUEST);
    message.SetLoginData(ostrel::CUserLoginData("anna", password));
    return ostrel::EncodeNetMessage(message);
}

// A connection from the given loopback address; -1 when it fails.
int ConnectFrom(const char* source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// The reply id of one request on a connection of its own; 0 when none came.
int AskOnce(const char* source, int port, const std::string& request) {
    const int fd = ConnectFrom(source, port);
    if (fd < 0) return 0;
    unsigned char reply[2] = {};
    std::size_t got = 0;
    if (SendAll(fd, request)) {
        while (got < sizeof reply) {
            const ssize_t r = ::recv(fd, reply + got, sizeof reply - got, 0);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
    }
    ::close(fd);
    return got == sizeof reply ? reply[0] | (reply[1] << 8) : 0;
}

struct Probe {
    double ms = 0;
    int reply = 0;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void Flood(const std::string& source, int port, const std::string& wrong) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kGuessesPerSecond; ++i) {
        std::this_thread::sleep_until(start + i * (1000000us / kGuessesPerSecond));
        const int fd = ConnectFrom(source.c_str(), port);
        if (fd < 0) continue;
        SendAll(fd, wrong);
        ::close(fd);
    }
}

// A user who sends the correct request, waits for its answer, pauses
// kProbeEvery and sends again, until until.
std::vector<Probe> AskUntil(int port, Clock::time_point until) {
    const std::string right = CheckRequest("Anna-Pw1");
    std::vector<Probe> probes;
    while (Clock::now() < until) {
        const Clock::time_point sent = Clock::now();
        const int reply = AskOnce("127.0.0.2", port, right);
        probes.push_back(
            {std::chrono::duration<double, std::milli>(Clock::now() - sent).count(), reply});
        std::this_thread::sleep_for(kProbeEvery);
    }
    return probes;
}

std::vector<Probe> Round(int round, int port) {
    const std::string flooder = "127.0.1." + std::to_string(round + 1);
    std::thread flood(Flood, flooder, port, CheckRequest("falsch"));
    std::vector<Probe> probes = AskUntil(port, Clock::now() + kRoundLength);
    flood.join();
    return probes;
}

void Print(const char* label, const std::vector<Probe>& probes) {
    std::vector<double> ms;
    int refused = 0;
    int unanswered = 0;
    for (const Probe& probe : probes) {
        ms.push_back(probe.ms);
        if (probe.reply == ostrel::NETMSG_PASSWORD_CHANGE_DENIED) ++refused;
        if (probe.reply == 0) ++unanswered;
    }
    std::printf(
        "%-22s %4zu requests, answer time p50 %7.1f ms, p99 %7.1f ms, max %7.1f ms; "
        "refused %d, unanswered %d\n",
        label, probes.size(), Percentile(ms, 0.5), Percentile(ms, 0.99),
        ms.empty() ? -1.0 : *std::max_element(ms.begin(), ms.end()), refused, unanswered);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    ostrel::bench::UseOffscreenPlatform();
    QApplication app(argc, argv);
    ostrel::bench::BenchServer server(
        "", [](ostrel::bench::BenchServer& s) { s.Core().SetMaxClients(64); });
    server.Core().GetUserManager().AddUser("anna", "Anna-Pw1", 0);
    const int port = server.Port();

    std::vector<Probe> quiet;
    std::vector<Probe> flooded;
    std::thread driver([&] {
        quiet = AskUntil(port, Clock::now() + kRoundLength);
        for (int round = 0; round < rounds; ++round) {
            const std::vector<Probe> probes = Round(round, port);
            flooded.insert(flooded.end(), probes.begin(), probes.end());
        }
        QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();

    std::printf(
        "a correct request from 127.0.0.2, sent %lld ms after the last answer; "
        "%d rounds of %d wrong guesses in 1 s from a fresh address\n",
        static_cast<long long>(kProbeEvery.count()), rounds, kGuessesPerSecond);
    Print("no flood", quiet);
    Print("while one address floods", flooded);
    return 0;
}
