// The server answering a warnings-log request (502) on a long log: the time
// from the request to the last byte of the reply at a client on loopback,
// and how much the reply held. In-process server (BenchServer, SQLite files
// in WAL mode) whose [Warnings] is filled beforehand with rows of the usual
// size ("DD.MM.YYYY  HH:MM:SS", a type, "AutoWarning"); the client is a
// QTcpSocket on the same event loop that walks the reply as it comes.
// Printed: each repetition, then the median, minimum and maximum.
//
//   warnings_reply_bench [rows = 500000] [repetitions = 5]
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QTcpSocket>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_server.h"
#include "common/net_message.h"
#include "server/storage/log_test_support.h"
#include "server/users/user_manager.h"

namespace {

constexpr const char* kWal = "JournalMode=WAL;SyncPragma=NORMAL;";

// Walks the server's reply to a 502 as its bytes come: a 1521, if any, then
// the 1502 entry by entry. Resumes where it stopped.
class ReplyWalk {
public:
    // True once the whole 1502 has been received.
    bool Feed(const QByteArray& bytes) {
        m_bytes.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        for (;;) {
            if (m_state == State::Id) {
                if (!Have(2)) return false;
                const int id = U(0) | U(1) << 8;
                m_at += 2;
                if (id == ostrel::NETMSG_WARNINGS_PROTOCOL_CUT) {
                    m_state = State::Cut;
                } else if (id == ostrel::NETMSG_WARNINGS_PROTOCOL) {
                    m_state = State::Count;
                } else {
                    std::printf("unexpected reply %d\n", id);
                    std::exit(1);
                }
            } else if (m_state == State::Cut) {
                if (!Have(8)) return false;
                m_cut = true;
                m_at += 8;
                m_state = State::Id;
            } else if (m_state == State::Count) {
                if (!Have(4)) return false;
                m_count = static_cast<std::uint32_t>(U(0) | U(1) << 8 | U(2) << 16) |
                          static_cast<std::uint32_t>(U(3)) << 24;
                m_at += 4;
                m_state = State::Entries;
            } else {
                while (m_entries < m_count) {
                    std::size_t at = m_at;
                    if (!Text(at) || !Skip(at, 2) || !Text(at)) return false;
                    m_at = at;
                    ++m_entries;
                }
                return true;
            }
        }
    }
    std::uint32_t Count() const { return m_count; }
    bool Cut() const { return m_cut; }
    std::size_t Bytes() const { return m_bytes.size(); }

private:
    enum class State { Id, Cut, Count, Entries };
    bool Have(std::size_t n) const { return m_bytes.size() - m_at >= n; }
    unsigned U(std::size_t i) const { return static_cast<unsigned char>(m_bytes[m_at + i]); }
    bool Skip(std::size_t& at, std::size_t n) const {
        if (m_bytes.size() - at < n) return false;
        at += n;
        return true;
    }
    // A narrow text with a one- or three-byte length prefix (all this log has).
    bool Text(std::size_t& at) const {
        if (m_bytes.size() - at < 1) return false;
        std::size_t length = static_cast<unsigned char>(m_bytes[at]);
        if (length == 0xFF) {
            if (m_bytes.size() - at < 3) return false;
            length = static_cast<unsigned char>(m_bytes[at + 1]) |
                     static_cast<std::size_t>(static_cast<unsigned char>(m_bytes[at + 2])) << 8;
            at += 2;
        }
        at += 1;
        return Skip(at, length);
    }

    std::string m_bytes;
    std::size_t m_at = 0;
    State m_state = State::Id;
    std::uint32_t m_count = 0;
    std::uint32_t m_entries = 0;
    bool m_cut = false;
};

void Fill(const std::string& file, const std::string& connect, long rows) {
    ostrel::test::AppendWarningRows(connect, {});  // the table, as the server makes it
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    const std::string fill =
        "INSERT INTO \"Warnings\" (\"Timestamp\", \"Typ\", \"User\") "
        "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < " +
        std::to_string(rows - 1) +
        ") SELECT printf('%02d.%02d.%04d  %02d:%02d:%02d', i % 28 + 1, i / 28 % 12 + 1, "
        "2000 + i / 336 % 100, i % 24, i % 60, i / 60 % 60), 1 + i % 2, 'AutoWarning' FROM c";
    if (sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::printf("cannot fill the log: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::max(1L, std::atol(argv[1])) : 500000;
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    ostrel::bench::UseOffscreenPlatform();
    QApplication app(argc, argv);
    ostrel::bench::BenchServer server(kWal, [&](ostrel::bench::BenchServer& s) {
        Fill(s.Path("log.db"), ostrel::test::SqliteConnect(s.Path("log.db")) + kWal, rows);
    });
    server.Core().GetUserManager().AddUser("anna", "Anna-Pw1", 0);
    server.Core().WaitIdle();

    ostrel::CNetMessage request(ostrel::NETMSG_WARNINGS_PROTOCOL_REQUEST);
    request.SetLoginData(ostrel::CUserLoginData("anna", "Anna-Pw1"));
    const std::string bytes = ostrel::EncodeNetMessage(request);
    std::printf("warnings log of %ld rows\n", rows);
    std::vector<double> ms;
    for (int r = 0; r < repetitions; ++r) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server.Port()));
        if (!client.waitForConnected(5000)) {
            std::printf("no connection\n");
            return 1;
        }
        // The server takes the connection.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

        ReplyWalk walk;
        QElapsedTimer timer;
        timer.start();
        client.write(bytes.data(), static_cast<qint64>(bytes.size()));
        client.flush();
        bool done = false;
        while (!done && timer.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (client.bytesAvailable() > 0) done = walk.Feed(client.readAll());
        }
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (!done) {
            std::printf("  no whole reply within 120 s (%zu bytes)\n", walk.Bytes());
            return 1;
        }
        ms.push_back(elapsed);
        std::printf("  %8.1f ms   %u entries%s, %zu bytes\n", elapsed, walk.Count(),
                    walk.Cut() ? " (cut, 1521 before)" : "", walk.Bytes());
        client.abort();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("median %.1f ms   min %.1f   max %.1f\n", ms[ms.size() / 2], ms.front(), ms.back());
    return 0;
}
