// Floor 6 of server/: network, beside web and the further faces. May include
// floors 1 to 5 (settings, context, storage, measurement, users), never web or core.
//
// ListenSocket: waits for clients on the configured TCP port (all local IPv4
// addresses) and accepts each connection into the ClientConnections, at
// most MaxClients at once (default 8, 1 to 64). The backlog is 5, or
// MaxClients when that is larger, so that all clients can connect at once
// (as they do when they come back after a restart of the server).
//
// With a limit of 1 it stops listening while the one connection lasts, so
// the system refuses a second client; that one connection is freed by the
// dead-peer detection when its peer vanishes, but never for a newcomer (the
// server does not see one). With a larger limit it keeps listening. When a
// client comes while the limit is reached, the connection idle longest is
// closed to make room if its peer has sent nothing for
// ClientConnections::kIdleBeforeEviction, with the log line "Netz:
// Höchstzahl von <n> Clients erreicht, Verbindung von <peer> nach <m>
// Minuten ohne Anfrage beendet" (priority 2), and the newcomer is taken as
// usual. Otherwise the newcomer is accepted and closed at once with the log
// line "Netz: Höchstzahl von <n> Clients erreicht, Verbindung von <peer>
// abgelehnt" (priority 2), so that it sees a refusal and not a hang. When a connection ends it
// listens again on the same port if it had stopped, so a client can reconnect without the server
// being restarted.
//
// Each accepted connection logs "Neuer Client!" and then "Netz: Client
// <peer> verbunden, <n> von <limit>" (both priority 0), so that the lines of
// several clients can be told apart. The accept notification is handled
// under a ScopedBoxDeferral.
//
// Ownership: borrows the core and the ClientConnections (the main window
// owns both; they must outlive this object). UI thread only.
#pragma once

#include <QTcpServer>
#include <QtGlobal>
#include <cstddef>
#include <memory>
#include <string>

class QTcpSocket;

namespace ostrel {

class IClientServices;
class ClientConnections;
class ClientSocket;

class ListenSocket : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int kDefaultMaxClients = 8;
    static constexpr int kMinMaxClients = 1;
    static constexpr int kMaxMaxClients = 64;

    ListenSocket(IClientServices& core, ClientConnections& clients, QObject* parent = nullptr);
    ~ListenSocket() override;
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;

    // The most connections served at once; values outside 1..64 are taken
    // as the nearest bound. Set it before listening.
    void SetMaxClients(int maxClients);
    int MaxClients() const { return m_maxClients; }

    // Listens on the core's GetListenPort. False when the port cannot be
    // bound: then "Netz: Port <n> kann nicht geöffnet werden: <reason>" is
    // logged (priority 2) and kept as ListenFailure.
    bool Listen();
    // Listens on the given port; 0 lets the system choose one (see Port()).
    bool Listen(quint16 port);
    // The port listened on (the one chosen by the system for port 0).
    quint16 Port() const { return m_port; }
    // The log line of the last Listen that failed; empty after one that
    // succeeded.
    const std::string& ListenFailure() const { return m_listenFailure; }

    // Accepts the waiting connection into the ClientConnections, or refuses
    // it when the limit is reached and no connection is idle long enough to
    // be closed for it.
    void OnAccept(qintptr descriptor);
    // The same for a TLS connection whose handshake is done (TlsListenSocket):
    // both ports share the limit, the room-making and the log lines.
    void OnAcceptSocket(std::unique_ptr<QTcpSocket> socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void Refuse(qintptr descriptor);
    void LogRefused(const std::string& peer);
    bool HasRoom();
    void Admitted(const ClientSocket* client);
    void ReportListenFailure(const std::string& port, const std::string& reason);
    // Closes the connection idle longest for a newcomer; false when none
    // has been idle long enough.
    bool MakeRoom();
    void OnConnectionEnded();

    IClientServices& m_core;
    ClientConnections& m_clients;
    int m_maxClients = kDefaultMaxClients;
    quint16 m_port = 0;
    bool m_started = false;  // Listen succeeded once
    std::string m_listenFailure;
};

}  // namespace ostrel
