// The TLS port over real TLS on loopback: the same messages as the plain
// port, clients counted together with the plain ones, the guessing limit
// shared, and handshakes that never come or fail freed without a place.
#include "server/network/tls_listen_socket.h"

#include <gtest/gtest.h>

#include <QSslSocket>
#include <chrono>
#include <memory>
#include <string>

#include "platform/qt_tls_fingerprint.h"
#include "server/network/network_test_support.h"

namespace ostrel {
namespace {

using test::Bytes;
using test::LogLine;
using test::LogLines;
using test::Request;
using test::Server;
using test::TestClient;
using test::WaitUntil;

// A TLS client that takes any certificate (the server is what is tested).
class TlsClient {
public:
    // The server's certificate is self-signed, so a client that verified it would break off the
    // handshake. Bytes are gathered as they come, since one message may arrive in pieces and
    // several may arrive together.
    TlsClient() {
        m_socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        QObject::connect(&m_socket, &QSslSocket::readyRead,
                         [this] { m_received += m_socket.readAll().toStdString(); });
    }
    bool Connect(quint16 port) {
        m_socket.connectToHostEncrypted("127.0.0.1", port);
        // Waits for either outcome, so a refused connection ends the wait at once instead of using
        // up its time; the return value then tells which it was.
        WaitUntil([this] {
            return m_socket.isEncrypted() || m_socket.state() == QAbstractSocket::UnconnectedState;
        });
        return m_socket.isEncrypted();
    }
    void Send(const std::string& bytes) {
        m_socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        m_socket.flush();
    }
    // Takes n bytes from the front and leaves the rest for the next call: with 5 received, Take(2)
    // leaves 3. If the wait gives up, the result is shorter than n and the caller's comparison
    // fails.
    std::string Take(std::size_t n) {
        WaitUntil([&] { return m_received.size() >= n; });
        std::string head = m_received.substr(0, n);
        m_received.erase(0, head.size());
        return head;
    }
    bool WaitClosed() {
        return WaitUntil([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; });
    }
    // The client's local port is the port the server sees as its peer, so this text matches the
    // log lines. It must be asked while the socket is connected; a closed socket has no local
    // port.
    std::string Peer() const { return "127.0.0.1:" + std::to_string(m_socket.localPort()); }

    QSslSocket m_socket;
    std::string m_received;
};

class TlsListenSocketTest : public ::testing::Test {
protected:
    // gtest's ASSERT macros return from the function and cannot stand in a constructor, hence
    // EXPECT and a separate check before the optional is dereferenced.
    TlsListenSocketTest() {
        const TlsIdentityResult result =
            ObtainTlsIdentity("", "", server.m_env.Path("tls"), "station");
        EXPECT_TRUE(result.identity) << result.failure;
        if (result.identity) identity = *result.identity;
        tls = std::make_unique<TlsListenSocket>(server.m_core, *server.m_listen);
    }
    // The TLS port borrows the core and the plain listener from server, so it goes first.
    ~TlsListenSocketTest() override { tls.reset(); }

    bool ConnectTls(TlsClient& client) {
        // Marked before connecting, so that the line of an earlier client does not count. The
        // client can see its handshake done before the server has handed the socket on; only the
        // log line shows that it has been accepted.
        const std::size_t mark = server.m_window.Mark();
        if (!client.Connect(tls->Port())) return false;
        return WaitUntil([&] { return server.m_window.Contains("Neuer Client!", mark); });
    }
    // Lines since mark that start with the text.
    int CountStarting(const std::string& text, std::size_t mark) const {
        int count = 0;
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test.
        for (const auto& line : server.m_window.Since(mark))
            if (line.first.rfind(text, 0) == 0) ++count;
        return count;
    }

    // Declared before tls, which holds references into it, and so destroyed after it.
    Server server;
    TlsIdentity identity;
    std::unique_ptr<TlsListenSocket> tls;
};

// The answers to request 503 with a login: the first for the right password, the second for a
// wrong one or during a lock.
const std::string kStormRaised = Bytes({0xE0, 0x05});
const std::string kStormRefused = Bytes({0xE2, 0x05});

TEST_F(TlsListenSocketTest, ServesTheSameMessagesAndLogsItsPortAndFingerprint) {
    const std::size_t mark = server.m_window.Mark();
    ASSERT_TRUE(tls->Listen(0, identity));
    // Equality of the whole list also proves that listening logs nothing else.
    EXPECT_EQ(server.m_window.Since(mark),
              (LogLines{{"Netz: TLS unter Port " + std::to_string(tls->Port()) +
                             ", Zertifikat SHA-256 " + identity.fingerprint,
                         0}}));
    EXPECT_EQ(tls->Fingerprint(), identity.fingerprint);

    TlsClient client;
    ASSERT_TRUE(ConnectTls(client));
    // The certificate as it came over the wire, not the one handed to Listen; it is available
    // although the client does not verify it.
    EXPECT_EQ(TlsFingerprint(client.m_socket.peerCertificate()), identity.fingerprint);
    EXPECT_GE(client.m_socket.sessionProtocol(), QSsl::TlsV1_2);
    EXPECT_TRUE(server.m_window.Contains("Netz: Client " + client.Peer() + " verbunden, 1 von 8"));
    // A request with a login and the value request, answered as on the plain port.
    client.Send(Request(503, CUserLoginData("anna", "Anna-Pw1")));
    EXPECT_EQ(client.Take(2), kStormRaised);
    client.Send(Request(NETMSG_AUTO_DATA_REQUEST));
    // Also shows that the answer before it was exactly two bytes: a surplus byte would still be in
    // the buffer and shift this one.
    EXPECT_EQ(client.Take(2), Bytes({0xDC, 0x05}));
}

TEST_F(TlsListenSocketTest, PlainAndTlsClientsAreCountedTogether) {
    // One plain and one TLS client fill the two places, so the third is refused only if both ports
    // share one count.
    server.m_listen->SetMaxClients(2);
    ASSERT_TRUE(server.Listen());
    ASSERT_TRUE(tls->Listen(0, identity));
    TestClient plain;
    ASSERT_TRUE(server.Connect(plain));
    TlsClient first;
    ASSERT_TRUE(ConnectTls(first));
    EXPECT_TRUE(server.m_window.Contains("Netz: Client " + first.Peer() + " verbunden, 2 von 2"));

    const std::size_t mark = server.m_window.Mark();
    TlsClient third;
    // Not through Connect, which runs the event loop: the server could refuse and close before the
    // peer's port is read. waitForConnected runs no event loop, so the port is still there for
    // Peer.
    third.m_socket.connectToHostEncrypted("127.0.0.1", tls->Port());
    ASSERT_TRUE(third.m_socket.waitForConnected(10000));
    const std::string peer = third.Peer();
    // Here the event loop runs again, the handshake completes, and the plain listener, which is
    // asked only then, turns the client away.
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_TRUE(server.m_window.Contains(
        "Netz: Höchstzahl von 2 Clients erreicht, Verbindung von " + peer + " abgelehnt", mark));
    EXPECT_EQ(server.m_clients->Count(), 2u);
}

// A connection in its handshake holds no place: with one place taken by a
// silent connection a real client is still served, and each broken
// handshake ends with one trace line once its bound has passed.
TEST_F(TlsListenSocketTest, AHandshakeThatNeverComesOrFailsIsFreedWithOneLine) {
    server.m_listen->SetMaxClients(1);
    // Short, so that the silent case ends quickly; set before the connections it is to apply to.
    tls->SetHandshakeBound(std::chrono::milliseconds(300));
    ASSERT_TRUE(tls->Listen(0, identity));
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"silent", ""},
        {"no TLS at all", "GET / HTTP/1.0\r\n\r\n"},
        {"a broken TLS record",
         Bytes({0x16, 0x03, 0x01, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t mark = server.m_window.Mark();
        TestClient raw;
        ASSERT_TRUE(raw.Connect(tls->Port()));
        const std::string line = "Netz: TLS-Handshake mit " + raw.Peer() + " abgebrochen: ";
        if (!c.bytes.empty()) raw.Send(c.bytes);
        // Either sign will do: a connection sending garbage may be rejected before its handshake
        // is seen in the count.
        ASSERT_TRUE(WaitUntil([&] { return tls->HandshakesInProgress() == 1 || raw.m_error; }));

        // The broken connection has not been waited for yet, so a handshake that took the only
        // place would turn this client away.
        TlsClient served;
        ASSERT_TRUE(ConnectTls(served));
        EXPECT_EQ(server.m_clients->Count(), 1u);
        served.Send(Request(503, CUserLoginData("anna", "Anna-Pw1")));
        EXPECT_EQ(served.Take(2), kStormRaised);

        EXPECT_TRUE(raw.WaitClosed());
        // The count falls when the server's socket object is destroyed, which can be later than
        // the moment the client sees the close.
        EXPECT_TRUE(WaitUntil([&] { return tls->HandshakesInProgress() == 0; }));
        QTest::qWait(50);  // a second line would come now
        EXPECT_EQ(CountStarting(line, mark), 1);
        for (const auto& logged : server.m_window.Since(mark)) {
            if (logged.first.rfind(line, 0) == 0) {
                EXPECT_EQ(logged.second, 4) << logged.first;
            }
        }
        // Frees the only place; the next case needs it for its own client.
        served.m_socket.close();
        ASSERT_TRUE(WaitUntil([&] { return server.m_clients->Count() == 0; }));
    }
}

TEST_F(TlsListenSocketTest, GuessesOverTlsAndPlainCountTogether) {
    ASSERT_TRUE(server.Listen());
    ASSERT_TRUE(tls->Listen(0, identity));
    TlsClient client;
    ASSERT_TRUE(ConnectTls(client));
    TestClient plain;
    ASSERT_TRUE(server.Connect(plain));
    const std::size_t mark = server.m_window.Mark();
    // Four wrong passwords over TLS stay below the limit; the fifth, over the plain port, reaches
    // it: 4 + 1 = 5. Two separate counts would stand at 4 and 1 and lock nothing.
    for (int i = 0; i < 4; ++i) {
        client.Send(Request(503, CUserLoginData("anna", "Falsch-Pw9")));
        EXPECT_EQ(client.Take(2), kStormRefused);
    }
    EXPECT_FALSE(server.m_window.Contains(
        "Netz: Zu viele Fehlversuche von 127.0.0.1, gesperrt für 2 s", mark));
    plain.Send(Request(503, CUserLoginData("anna", "Falsch-Pw9")));
    EXPECT_EQ(plain.Take(2), kStormRefused);
    EXPECT_TRUE(server.m_window.Contains(
        "Netz: Zu viele Fehlversuche von 127.0.0.1, gesperrt für 2 s", mark));
    // Locked on both ports: the right password is refused over TLS as well.
    client.Send(Request(503, CUserLoginData("anna", "Anna-Pw1")));
    // The lock lasts 2 s, so the right password has to follow the fifth guess without a pause.
    EXPECT_EQ(client.Take(2), kStormRefused);
}

TEST_F(TlsListenSocketTest, APortThatIsTakenIsOneLine) {
    ASSERT_TRUE(server.Listen());
    const std::size_t mark = server.m_window.Mark();
    // The plain port already listens on this number, so the system refuses the second listener.
    EXPECT_FALSE(tls->Listen(server.Port(), identity));
    EXPECT_FALSE(tls->isListening());
    const LogLines lines = server.m_window.Since(mark);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0].first.rfind(
            "Netz: TLS-Port " + std::to_string(server.Port()) + " kann nicht geöffnet werden: ", 0),
        0u);
    EXPECT_EQ(lines[0].second, 2);
    // Listen clears the fingerprint first and sets it only once the port is open.
    EXPECT_EQ(tls->Fingerprint(), "");
}

}  // namespace
}  // namespace ostrel
