// TlsListenSocket: the encrypted port beside the plain one (ListenSocket).
// It listens on all local IPv4 addresses with Qt's QSslServer (TLS 1.2 or
// later, the server's certificate and key; no client certificate is asked
// for) and hands every connection whose handshake is done to the plain
// port's ListenSocket::OnAcceptSocket, so that both ports share MaxClients
// (clients counted together), the room-making, the log lines, the login
// limiter and the messages, byte for byte.
//
// A connection in its handshake holds no client place. A handshake that has
// not finished within kHandshakeBound (10 s), or that fails (garbage, a
// plain client, a client that rejects the certificate), closes the
// connection with one trace line "Netz: TLS-Handshake mit <peer>
// abgebrochen: <reason>" (priority 4).
//
// Listen logs "Netz: TLS unter Port <n>, Zertifikat SHA-256 <fingerprint>"
// (priority 0), or "Netz: TLS-Port <n> kann nicht geöffnet werden: <reason>"
// (priority 2).
//
// Ownership: borrows the core and the plain ListenSocket (they must outlive
// it); owns the sockets in their handshake (Qt children). UI thread only.
#pragma once

#include <QSslServer>
#include <QtGlobal>
#include <chrono>
#include <string>

#include "server/network/tls_certificate.h"

class QSslSocket;

namespace ostrel {

class IClientServices;
class ListenSocket;

class TlsListenSocket : public QSslServer {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kHandshakeBound{10000};

    TlsListenSocket(IClientServices& core, ListenSocket& plain, QObject* parent = nullptr);
    ~TlsListenSocket() override;
    TlsListenSocket(const TlsListenSocket&) = delete;
    TlsListenSocket& operator=(const TlsListenSocket&) = delete;

    // Listens on the port (0: one the system chooses) with the identity.
    bool Listen(quint16 port, const TlsIdentity& identity);
    quint16 Port() const { return m_port; }
    // The certificate's fingerprint while listening; empty otherwise.
    const std::string& Fingerprint() const { return m_fingerprint; }
    // Connections now in their handshake.
    int HandshakesInProgress() const { return m_inHandshake; }

    // Shut-down: no newcomer, and the connections in their handshake close
    // without a line.
    void Stop();

    // For tests: a shorter handshake bound for connections from now on.
    void SetHandshakeBound(std::chrono::milliseconds bound);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void Track(QSslSocket* socket);
    void OnEncrypted();
    void OnHandshakeError(QSslSocket* socket, QAbstractSocket::SocketError error);

    IClientServices& m_core;
    ListenSocket& m_plain;
    quint16 m_port = 0;
    std::string m_fingerprint;
    int m_inHandshake = 0;
};

}  // namespace ostrel
