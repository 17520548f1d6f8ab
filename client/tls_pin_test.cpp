// Perolin's encrypted link over real TLS on loopback: the first connection
// asks and pins the station's certificate, No connects nothing, a station
// with another certificate is refused before a single request byte is sent
// (the capturing server sees none), and TLS never falls back to plain.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <memory>
#include <string>

#include "client/app_settings.h"
#include "client/client_test_support.h"
#include "client/connection_socket.h"
#include "client/perolin_dlg.h"
#include "platform/message_box.h"
#include "platform/qt_tls_fingerprint.h"
#include "tests/support/temp_env.h"

namespace ostrel::client {
namespace {

using test::WaitUntil;
using State = ConnectionSocket::State;

// What a station needs to present itself. The certificate and key go to the server, while the
// fingerprint is what a test stores as the pin or looks for in a box.
struct Identity {
    QSslCertificate certificate;
    QSslKey key;
    std::string fingerprint;
};

// A self-signed EC certificate made with the openssl tool.
Identity MakeIdentity(const ostrel::test::TempEnv& env, const std::string& name) {
    // The files are named after the identity, so two identities in one test need different names
    // to keep their files apart.
    const QString cert = QString::fromStdString(env.Path(name + ".crt"));
    const QString key = QString::fromStdString(env.Path(name + ".key"));
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj",
                              "/CN=" + QString::fromStdString(name), "-keyout", key, "-out", cert});
    // EXPECT is used here because a gtest ASSERT cannot leave a function that returns a value.
    // waitForFinished is also false when the openssl tool could not be started, so a machine
    // without it fails at this point.
    EXPECT_TRUE(openssl.waitForFinished(30000));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    QFile certFile(cert), keyFile(key);
    EXPECT_TRUE(certFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(keyFile.open(QIODevice::ReadOnly));
    // The key has to be read as Ec to match the curve requested above; under another algorithm
    // QSslKey would come out null. The fingerprint starts empty because it is derived from the
    // finished certificate.
    Identity identity{QSslCertificate(certFile.readAll(), QSsl::Pem),
                      QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem),
                      {}};
    identity.fingerprint = TlsFingerprint(identity.certificate);
    return identity;
}

// A TLS server that records every byte it receives after the handshake.
class CapturingTlsServer {
public:
    explicit CapturingTlsServer(const Identity& identity) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(identity.certificate);
        config.setPrivateKey(identity.key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(config);
        // Port 0 lets the system pick a free port. Port() reports the choice, and the tests store
        // it as the TLS port.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        // QSslServer hands out a connection only after its handshake has succeeded, so m_received
        // collects decrypted application data and no handshake bytes. The loop drains the queue,
        // since several connections may be waiting.
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_handshakes;
                QObject::connect(socket, &QTcpSocket::readyRead,
                                 [this, socket] { m_received += socket->readAll().toStdString(); });
            }
        });
    }
    quint16 Port() const { return m_server.serverPort(); }

    QSslServer m_server;
    int m_handshakes = 0;
    std::string m_received;
};

// The tests compare this with the whole text of the box, so a change of wording in the client must
// be repeated here.
std::string PinText(const std::string& fingerprint) {
    return "Die Station 127.0.0.1 weist sich mit diesem Zertifikat aus: SHA-256 " + fingerprint +
           ". Bestätigen Sie nur, wenn Halvane denselben Fingerabdruck zeigt.";
}

class TlsPinTest : public ::testing::Test {
protected:
    void SetUp() override { SetApplicationName("Perolin"); }
    // Must run before Open, because the window works from the saved settings. An empty pin stands
    // for a station that has not been confirmed yet.
    void StoreTls(quint16 tlsPort, const std::string& pin) {
        CAppSettings settings;
        settings.SetPort(1);  // a plain port nothing listens on
        settings.SetTls(true);
        settings.SetTlsPort(tlsPort);
        settings.SetTlsFingerprint(pin);
        settings.SaveToReg();
    }
    void Open() {
        window = std::make_unique<CPerolinDlg>();
        // Set before OnInitDialog, so that connection attempts started there already use this
        // backoff.
        window->SetReconnectBackoff(ReconnectBackoff(20, 80, 0));
        window->OnInitDialog();
    }
    ConnectionSocket& Socket() { return *window->GetSocket(); }
    // Loads a fresh settings object, so the result is what was saved and not what the window holds
    // in memory.
    std::string StoredPin() {
        CAppSettings settings;
        settings.LoadFromReg();
        return settings.GetTlsFingerprint();
    }

    // Members are destroyed in reverse order: the window goes first, while the recorder and the
    // environment still exist.
    ostrel::test::TempEnv env;
    MessageBoxRecorder boxes;
    std::unique_ptr<CPerolinDlg> window;
};

TEST_F(TlsPinTest, TheFirstConnectionAsksAndYesPinsTheCertificate) {
    const Identity station = MakeIdentity(env, "station");
    CapturingTlsServer server(station);
    StoreTls(server.Port(), "");
    boxes.QueueAnswer(MbResult::Yes);
    Open();
    // Once pinned, the requests go out over the encrypted link.
    ASSERT_TRUE(WaitUntil([&] { return !server.m_received.empty(); }));
    EXPECT_EQ(Socket().GetState(), State::Connected);
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], PinText(station.fingerprint));
    EXPECT_EQ(boxes.Boxes()[0].buttons, MbButtons::YesNo);
    EXPECT_EQ(StoredPin(), station.fingerprint);
    EXPECT_EQ(Socket().PinnedFingerprint(), station.fingerprint);

    // The next start trusts the pin without asking.
    window.reset();
    boxes.Clear();
    // Emptied so that only bytes arriving from now on can satisfy the wait below.
    server.m_received.clear();
    Open();
    ASSERT_TRUE(WaitUntil([&] { return !server.m_received.empty(); }));
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(TlsPinTest, NoConnectsNothingAndPinsNothing) {
    const Identity station = MakeIdentity(env, "station");
    CapturingTlsServer server(station);
    StoreTls(server.Port(), "");
    boxes.QueueAnswer(MbResult::No);
    Open();
    // The box is awaited first: a socket that has not started yet could also be Unconnected, and
    // the second wait alone might pass too early.
    ASSERT_TRUE(WaitUntil([&] { return !boxes.Texts().empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return Socket().GetState() == State::Unconnected; }));
    EXPECT_EQ(server.m_received, "");
    EXPECT_EQ(StoredPin(), "");
    // One attempt in total: the answer No is not followed by a retry.
    EXPECT_EQ(Socket().ConnectAttempts(), 1);
    EXPECT_EQ(Socket().SentCount(), 0);
}

TEST_F(TlsPinTest, AnotherCertificateIsRefusedBeforeAnyRequestWithOneBoxPerOutage) {
    const Identity pinned = MakeIdentity(env, "station");
    const Identity other = MakeIdentity(env, "impostor");
    CapturingTlsServer server(other);
    // The pin belongs to one identity and the server presents the other, so each handshake yields
    // a fingerprint that differs from the stored one.
    StoreTls(server.Port(), pinned.fingerprint);
    Open();
    // Several attempts of the same outage, each refused after its handshake.
    ASSERT_TRUE(WaitUntil([&] { return Socket().ConnectAttempts() >= 3; }));
    EXPECT_EQ(server.m_received, "");
    EXPECT_EQ(Socket().SentCount(), 0);
    EXPECT_NE(Socket().GetState(), State::Connected);
    // A single box although at least three attempts were counted, and it names both the expected
    // and the presented fingerprint.
    ASSERT_EQ(boxes.Texts().size(), 1u);
    const std::string box = boxes.Texts()[0];
    EXPECT_NE(box.find(pinned.fingerprint), std::string::npos) << box;
    EXPECT_NE(box.find(other.fingerprint), std::string::npos) << box;
    EXPECT_EQ(StoredPin(), pinned.fingerprint);

    // "Zertifikat vergessen…" asks anew; Yes pins the station now presented.
    boxes.QueueAnswer(MbResult::Yes);
    window->OnCommand(ID_FORGET_CERTIFICATE);
    // m_received was still empty above, so any byte now proves that the link was accepted after
    // the Yes.
    ASSERT_TRUE(WaitUntil([&] { return !server.m_received.empty(); }));
    // The refusal box is still in the list, hence back() for the new question.
    EXPECT_EQ(boxes.Texts().back(), PinText(other.fingerprint));
    EXPECT_EQ(StoredPin(), other.fingerprint);
}

TEST_F(TlsPinTest, WithTlsOnAPlainServerIsNeverSentARequest) {
    test::TestPeer plain;
    StoreTls(plain.Port(), "");
    Open();
    // What reaches a plain server is the start of a handshake, never a request.
    ASSERT_TRUE(WaitUntil([&] { return plain.DecoderBroken(); }));
    EXPECT_TRUE(plain.Received().empty());
    EXPECT_EQ(plain.Greetings(), 0);
    EXPECT_EQ(Socket().SentCount(), 0);
    EXPECT_EQ(Socket().GetState(), State::Connecting);
    // A plain server presents no certificate, so there is nothing to ask about.
    EXPECT_TRUE(boxes.Texts().empty());
}

}  // namespace
}  // namespace ostrel::client
