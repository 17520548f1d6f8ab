// A peer that pipelines value requests and never reads, then a second
// client: how long the second waits for its values, how far the server has
// got with the pipeline by then, how the pipeline ends (all answered, or the
// peer ended for leaving too much output unread) and the peak memory of the
// process. In-process server (BenchServer, SQLite files in WAL mode); the
// peer is a plain socket with a small receive buffer on a thread of its own.
//
//   pipeline_bench [requests = 20000] [delay before the second client, ms = 200]
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTcpSocket>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/bench_server.h"
#include "bench/daten_rows.h"

namespace {

constexpr const char* kWal = "JournalMode=WAL;SyncPragma=NORMAL;";
constexpr const char* kEndedLine = "nimmt keine Daten an, Verbindung beendet";

// How many value requests the log shows, and whether the peer was ended.
struct Progress {
    long handled = 0;
    bool ended = false;
};

Progress ReadProgress(const std::string& logFile) {
    Progress progress;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(logFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        const std::string sql =
            "SELECT (SELECT count(*) FROM \"LogTab\" WHERE \"Message\" = "
            "'Netz: Automatische Messwert-Anforderung'), (SELECT count(*) FROM \"LogTab\" WHERE "
            "\"Message\" LIKE '%" +
            std::string(kEndedLine) + "')";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            progress.handled = sqlite3_column_int64(stmt, 0);
            progress.ended = sqlite3_column_int64(stmt, 1) > 0;
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return progress;
}

void Pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int delayMs = argc > 2 ? std::atoi(argv[2]) : 200;

    ostrel::bench::UseOffscreenPlatform();
    QApplication app(argc, argv);
    ostrel::bench::BenchServer server(kWal);
    const std::string logFile = server.Path("log.db");
    const long rssStart = ostrel::bench::ResidentKiB();

    // The peer: a small receive buffer, and it never reads.
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 1;
    }
    std::string pipeline;
    for (int i = 0; i < requests; ++i) pipeline += std::string("\xF4\x01", 2);
    QElapsedTimer total;
    total.start();
    std::thread writer([&] {
        std::size_t sent = 0;
        while (sent < pipeline.size()) {
            const ssize_t n =
                ::send(peer, pipeline.data() + sent, pipeline.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    });

    Pump(delayMs);

    // The second client asks for values once.
    QTcpSocket second;
    QElapsedTimer wait;
    wait.start();
    second.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.Port()));
    bool asked = false;
    QByteArray reply;
    while (reply.size() < 67 && wait.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!asked && second.state() == QAbstractSocket::ConnectedState) {
            second.write("\xF4\x01", 2);
            second.flush();
            asked = true;
        }
        reply += second.readAll();
    }
    const double servedMs = static_cast<double>(wait.nsecsElapsed()) / 1e6;
    const Progress atServed = ReadProgress(logFile);

    // The rest of the pipeline.
    Progress done = atServed;
    while (!done.ended && done.handled < requests + 1 && total.elapsed() < 1800000) {
        Pump(200);
        done = ReadProgress(logFile);
    }
    const double totalS = static_cast<double>(total.elapsed()) / 1000.0;
    ::shutdown(peer, SHUT_RDWR);
    writer.join();
    ::close(peer);

    std::printf(
        "pipeline of %d value requests (peer never reads), second client after %d ms\n"
        "  second client served after %.1f ms (reply %lld bytes); pipeline requests handled "
        "by then: %ld\n"
        "  pipeline %s after %.1f s with %ld value requests handled (the second's included)\n"
        "  memory: VmRSS %ld KiB before the pipeline, VmHWM %ld KiB at the end\n",
        requests, delayMs, servedMs, static_cast<long long>(reply.size()), atServed.handled,
        done.ended ? "ended by the server (output bound)" : "answered", totalS, done.handled,
        rssStart, ostrel::bench::PeakKiB());
    return reply.size() >= 67 ? 0 : 1;
}
