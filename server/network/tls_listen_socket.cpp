#include "server/network/tls_listen_socket.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <memory>

#include "platform/message_box.h"
#include "server/network/client_services.h"
#include "server/network/client_socket.h"
#include "server/network/listen_socket.h"

namespace ostrel {
namespace {
// Set on a socket in its handshake; its peer for the trace line.
constexpr const char* kPeerProperty = "ostrelTlsPeer";
// Set once the socket's end has been logged.
constexpr const char* kEndedProperty = "ostrelTlsEnded";
}  // namespace

TlsListenSocket::TlsListenSocket(IClientServices& core, ListenSocket& plain, QObject* parent)
    : QSslServer(parent), m_core(core), m_plain(plain) {
    setHandshakeTimeout(static_cast<int>(kHandshakeBound.count()));
    connect(this, &QTcpServer::pendingConnectionAvailable, this, &TlsListenSocket::OnEncrypted);
    connect(this, &QSslServer::errorOccurred, this, &TlsListenSocket::OnHandshakeError);
}

TlsListenSocket::~TlsListenSocket() {
    // Sockets still in their handshake go with this object; they log nothing.
    for (QSslSocket* socket : findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly))
        socket->disconnect(this);
}

void TlsListenSocket::Stop() {
    close();
    disconnect(this, &QTcpServer::pendingConnectionAvailable, this, &TlsListenSocket::OnEncrypted);
    for (QSslSocket* socket : findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly)) {
        socket->setProperty(kEndedProperty, true);
        socket->abort();
        socket->deleteLater();
    }
}

void TlsListenSocket::SetHandshakeBound(std::chrono::milliseconds bound) {
    setHandshakeTimeout(static_cast<int>(bound.count()));
}

bool TlsListenSocket::Listen(quint16 port, const TlsIdentity& identity) {
    if (isListening()) close();
    m_fingerprint.clear();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setLocalCertificate(identity.certificate);
    config.setPrivateKey(identity.key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    setSslConfiguration(config);
    if (!listen(QHostAddress::AnyIPv4, port)) {
        m_core.Log("Netz: TLS-Port " + std::to_string(port) +
                       " kann nicht geöffnet werden: " + errorString().toStdString(),
                   kLogFailure);
        return false;
    }
    m_port = serverPort();
    m_fingerprint = identity.fingerprint;
    m_core.Log(
        "Netz: TLS unter Port " + std::to_string(m_port) + ", Zertifikat SHA-256 " + m_fingerprint,
        kLogEvent);
    return true;
}

void TlsListenSocket::incomingConnection(qintptr descriptor) {
    QSslServer::incomingConnection(descriptor);
    // QSslServer makes the connection's socket as its newest child; a
    // connection it rejects for bytes that are no TLS at all is deleted
    // without a signal, so its end is seen through its destruction.
    const QObjectList& children = this->children();
    if (children.isEmpty()) return;
    auto* socket = qobject_cast<QSslSocket*>(children.back());
    if (socket == nullptr || socket->property(kPeerProperty).isValid()) return;
    Track(socket);
}

void TlsListenSocket::Track(QSslSocket* socket) {
    const std::string peer = ClientSocket::PeerOf(*socket);
    socket->setProperty(kPeerProperty, QString::fromStdString(peer));
    ++m_inHandshake;
    connect(socket, &QObject::destroyed, this, [this, peer](QObject* gone) {
        --m_inHandshake;
        if (!gone->property(kEndedProperty).isValid())
            m_core.Log("Netz: TLS-Handshake mit " + peer + " abgebrochen: keine TLS-Daten",
                       kLogTrace);
    });
}

void TlsListenSocket::OnHandshakeError(QSslSocket* socket, QAbstractSocket::SocketError error) {
    if (socket == nullptr || socket->property(kEndedProperty).isValid() ||
        !socket->property(kPeerProperty).isValid())
        return;
    socket->setProperty(kEndedProperty, true);
    const std::string reason = error == QAbstractSocket::SocketTimeoutError
                                   ? "nicht innerhalb der Frist beendet"
                                   : socket->errorString().toStdString();
    m_core.Log("Netz: TLS-Handshake mit " +
                   socket->property(kPeerProperty).toString().toStdString() +
                   " abgebrochen: " + reason,
               kLogTrace);
    // QSslServer deletes a socket whose handshake failed; this covers every
    // path, a second deleteLater is harmless.
    socket->abort();
    socket->deleteLater();
}

void TlsListenSocket::OnEncrypted() {
    ScopedBoxDeferral deferral;
    while (QTcpSocket* next = nextPendingConnection()) {
        auto* socket = qobject_cast<QSslSocket*>(next);
        if (socket == nullptr) {
            next->deleteLater();
            continue;
        }
        // Out of its handshake: it leaves the count without a line.
        socket->setProperty(kEndedProperty, true);
        socket->disconnect(this);
        --m_inHandshake;
        socket->setParent(nullptr);
        m_plain.OnAcceptSocket(std::unique_ptr<QTcpSocket>(socket));
    }
}

}  // namespace ostrel
