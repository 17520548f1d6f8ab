// ClientConnections: the server's connected clients, one ClientSocket per
// accepted connection, oldest first. The pushes of the acquisition cycle go
// to every connected client (SendMessage); an accepted storm or black-ice
// warning goes from its sender's ClientSocket to every other one
// (SendToOthers, which also emits WarningAccepted with the warning's type,
// so that the server's other faces learn of it). The connections share one LoginLimiter, so all
// connections from one address count their failed checks together.
//
// A connection that has ended leaves the list at once (ConnectionEnded() is
// emitted) and is deleted with deleteLater once the request it has in
// flight is done (ClientSocket::DeleteWhenDone), so a handler still running
// on it returns first. How many connections are allowed is the ListenSocket's
// business.
//
// Idle connections: IdleLongest() names the connection whose peer has sent
// nothing for the longest time, when that is at least kIdleBeforeEviction,
// so that a full server can close it to make room for a newcomer.
//
// Ownership: owns the ClientSockets (Qt children) and the limiter; borrows
// the core, which must outlive it. UI thread only.
#pragma once

#include <QObject>
#include <QtGlobal>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "server/network/dead_peer_detection.h"
#include "server/network/login_limiter.h"

class QTcpSocket;

namespace ostrel {

class CNetMessage;
class IClientServices;
class ClientSocket;

class ClientConnections : public QObject {
    Q_OBJECT
public:
    // How long a peer must have sent nothing before its connection may be
    // closed for a newcomer: longer than the longest request interval that
    // Perolin's trigger setting allows (60 minutes), with room for a late
    // timer, so that a live Perolin is never taken for an idle one.
    static constexpr std::chrono::minutes kIdleBeforeEviction{65};

    // Without a clock the limiter and the idle times use
    // std::chrono::steady_clock.
    explicit ClientConnections(IClientServices& core, LoginLimiter::Clock clock = {},
                               QObject* parent = nullptr);
    ~ClientConnections() override;
    ClientConnections(const ClientConnections&) = delete;
    ClientConnections& operator=(const ClientConnections&) = delete;

    // Takes an accepted connection and prepares it (ClientSocket's Accept and
    // InitCommunication, with their log lines). Null when it cannot be taken.
    ClientSocket* Accept(qintptr descriptor);
    // The same for a connected socket (a TLS connection after its handshake).
    ClientSocket* Accept(std::unique_ptr<QTcpSocket> socket);

    std::size_t Count() const { return m_connections.size(); }
    // The connected clients, oldest first.
    const std::vector<ClientSocket*>& Connections() const { return m_connections; }

    // Sends the message to every connected client. With none connected
    // nothing is sent; when clients had connected and all have gone, the
    // dropped message is logged (priority 2).
    void SendMessage(CNetMessage& message);
    // Sends the message to every connected client but the sender.
    void SendToOthers(CNetMessage& message, const ClientSocket& sender);

    LoginLimiter& GetLoginLimiter() { return m_limiter; }

    // Requests taken from clients since the start (every complete request a
    // connection handled, answered or refused).
    void CountRequest() { ++m_requestsServed; }
    std::uint64_t RequestsServed() const { return m_requestsServed; }

    // The dead-peer detection of connections accepted from now on
    // (kDeadPeerTimes unless set; tests shorten it).
    void SetDeadPeerTimes(const DeadPeerTimes& times) { m_deadPeerTimes = times; }
    const DeadPeerTimes& GetDeadPeerTimes() const { return m_deadPeerTimes; }

    // The clock's current time.
    std::chrono::steady_clock::time_point Now() const;
    // The connection idle longest, when it has been idle for at least
    // kIdleBeforeEviction; null otherwise. Of equally idle ones the oldest.
    ClientSocket* IdleLongest() const;

signals:
    // A connection has ended and left the list.
    void ConnectionEnded();
    // A client's storm (Storm) or black-ice (BlackIce) warning was accepted.
    void WarningAccepted(int type);

private:
    ClientSocket* Take(std::unique_ptr<ClientSocket> socket, bool accepted);
    void OnEnded(ClientSocket* socket);

    IClientServices& m_core;
    LoginLimiter::Clock m_clock;
    LoginLimiter m_limiter;
    DeadPeerTimes m_deadPeerTimes = kDeadPeerTimes;
    std::vector<ClientSocket*> m_connections;  // children of this object
    bool m_hadClient = false;
    std::uint64_t m_requestsServed = 0;
};

}  // namespace ostrel
