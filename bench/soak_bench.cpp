// The server's memory over many value requests: an in-process server (see
// bench_server.h; its databases in SQLite's write-ahead log with normal
// synchronisation off: the disk is not what is measured) and a
// client on a thread of its own that sends value requests (500) over
// loopback one after the other, each answered (1500) before the next.
// Printed every `step` requests: the server process's resident memory.
//
//   soak_bench [requests = 100000] [step = 10000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "common/records.h"

namespace {

// 500, the automatic value request: its id, no payload.
constexpr unsigned char kValueRequest[] = {0xF4, 0x01};
// 1500 and the measured values.
constexpr std::size_t kReplySize = 2 + ostrel::CMeasuredData::kWireSize;

bool ReadAll(int fd, unsigned char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const long requests = argc > 1 ? std::atol(argv[1]) : 100000;
    const long step = argc > 2 ? std::atol(argv[2]) : 10000;

    ostrel::bench::UseOffscreenPlatform();
    QApplication app(argc, argv);
    ostrel::bench::BenchServer server("JournalMode=WAL;SyncPragma=OFF;");
    const int port = server.Port();

    std::printf("%10s %12s %10s\n", "requests", "RSS KiB", "s");
    std::printf("%10d %12ld %10.1f\n", 0, ostrel::bench::ProcessKiB(), 0.0);
    bool ok = true;
    std::thread client([&] {
        const auto start = std::chrono::steady_clock::now();
        const int fd = ConnectTo(port);
        ok = fd >= 0;
        unsigned char reply[kReplySize];
        for (long i = 1; ok && i <= requests; ++i) {
            ok = write(fd, kValueRequest, sizeof kValueRequest) == sizeof kValueRequest &&
                 ReadAll(fd, reply, sizeof reply) && reply[0] == 0xDC && reply[1] == 0x05;
            if (ok && i % step == 0) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::printf("%10ld %12ld %10.1f\n", i, ostrel::bench::ProcessKiB(), seconds);
                std::fflush(stdout);
            }
        }
        if (fd >= 0) close(fd);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    client.join();
    if (!ok) {
        std::fprintf(stderr, "soak_bench: a request went unanswered\n");
        return 1;
    }
    std::printf("peak RSS KiB: %ld\n", ostrel::bench::ProcessKiB("VmHWM:"));
    return 0;
}
