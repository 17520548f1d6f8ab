// The value round trip (500 out, the 67 bytes of 1500 back) over the plain
// port and over the TLS port of the same real server (ClientConnections,
// ListenSocket, TlsListenSocket with a self-signed P-256 certificate), p50
// and p99 and their ratio, and the time of a TLS handshake (connect to
// encrypted, TLS 1.3 by default). Client and server share one thread and
// its event loop, so both ports are timed the same way.
//
//   tls_bench [repetitions = 2000] [handshakes = 200]
#include <QApplication>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "server/network/network_test_support.h"
#include "server/network/tls_certificate.h"
#include "server/network/tls_listen_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

bool Pump(const std::function<bool()>& done) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

// Round trips of a value request on a connected socket, in milliseconds.
std::vector<double> RoundTrips(QTcpSocket& socket, int repetitions) {
    const std::string request = ostrel::test::Request(500);
    std::vector<double> ms;
    for (int i = 0; i < repetitions + 20; ++i) {
        const Clock::time_point start = Clock::now();
        socket.write(request.data(), static_cast<qint64>(request.size()));
        socket.flush();
        if (!Pump([&] { return socket.bytesAvailable() >= 67; })) return {};
        socket.read(67);
        if (i >= 20) ms.push_back(Ms(Clock::now() - start));  // the first ones warm up
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int handshakes = argc > 2 ? std::atoi(argv[2]) : 200;

    ostrel::test::Server server;
    server.m_listen->SetMaxClients(64);
    if (!server.Listen()) return 1;
    const ostrel::TlsIdentityResult identity =
        ostrel::ObtainTlsIdentity("", "", server.m_env.Path("tls"), "bench");
    if (!identity.identity) return 1;
    ostrel::TlsListenSocket tls(server.m_core, *server.m_listen);
    if (!tls.Listen(0, *identity.identity)) return 1;

    QTcpSocket plain;
    plain.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    plain.connectToHost("127.0.0.1", server.Port());
    if (!Pump([&] { return plain.state() == QAbstractSocket::ConnectedState; })) return 1;
    QSslSocket encrypted;
    encrypted.setPeerVerifyMode(QSslSocket::VerifyNone);
    encrypted.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    encrypted.connectToHostEncrypted("127.0.0.1", tls.Port());
    if (!Pump([&] { return encrypted.isEncrypted(); })) return 1;
    Pump([&] { return server.m_clients->Count() == 2; });

    const std::vector<double> plainMs = RoundTrips(plain, repetitions);
    const std::vector<double> tlsMs = RoundTrips(encrypted, repetitions);
    if (plainMs.empty() || tlsMs.empty()) return 1;

    std::vector<double> handshakeMs;
    for (int i = 0; i < handshakes; ++i) {
        QSslSocket socket;
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        const Clock::time_point start = Clock::now();
        socket.connectToHostEncrypted("127.0.0.1", tls.Port());
        if (!Pump([&] { return socket.isEncrypted(); })) return 1;
        handshakeMs.push_back(Ms(Clock::now() - start));
        socket.abort();
        Pump([&] { return server.m_clients->Count() <= 2; });
    }

    const double p50Plain = Percentile(plainMs, 0.5), p99Plain = Percentile(plainMs, 0.99);
    const double p50Tls = Percentile(tlsMs, 0.5), p99Tls = Percentile(tlsMs, 0.99);
    std::printf("value round trip, %d each (ms):\n", repetitions);
    std::printf("  plain  p50 %.3f  p99 %.3f\n", p50Plain, p99Plain);
    std::printf("  TLS    p50 %.3f  p99 %.3f  (%s)\n", p50Tls, p99Tls,
                encrypted.sessionProtocol() == QSsl::TlsV1_3 ? "TLS 1.3" : "TLS 1.2");
    std::printf("  ratio  p50 %.2f  p99 %.2f\n", p50Tls / p50Plain, p99Tls / p99Plain);
    std::printf("TLS handshake, %d connections (ms): p50 %.3f  p99 %.3f\n", handshakes,
                Percentile(handshakeMs, 0.5), Percentile(handshakeMs, 0.99));
    return 0;
}
