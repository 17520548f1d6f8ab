// ClientConnections: the server's connected clients, one ClientSocket per
// accepted connection, oldest first. The pushes of the acquisition cycle go
// to every connected client (SendMessage); an accepted storm or black-ice
// warning goes from its sender's ClientSocket to every other one
// (SendToOthers). The connections share one LoginLimiter, so all
// connections from one address count their failed checks together.
//
// A connection that has ended leaves the list at once (ConnectionEnded() is
// emitted) and is deleted with deleteLater once the request it has in
// flight is done (ClientSocket::DeleteWhenDone), so a handler still running
// on it returns first. How many connections are allowed is the ListenSocket's
// business.
//
// Ownership: owns the ClientSockets (Qt children) and the limiter; borrows
// the core, which must outlive it. UI thread only.
#pragma once

#include <QObject>
#include <QtGlobal>
#include <cstddef>
#include <vector>

#include "server/network/login_limiter.h"

namespace ostrel {

class CNetMessage;
class CServerCore;
class ClientSocket;

class ClientConnections : public QObject {
    Q_OBJECT
public:
    // Without a clock the limiter uses std::chrono::steady_clock.
    explicit ClientConnections(CServerCore& core, LoginLimiter::Clock clock = {},
                               QObject* parent = nullptr);
    ~ClientConnections() override;
    ClientConnections(const ClientConnections&) = delete;
    ClientConnections& operator=(const ClientConnections&) = delete;

    // Takes an accepted connection and prepares it (ClientSocket's Accept and
    // InitCommunication, with their log lines). Null when it cannot be taken.
    ClientSocket* Accept(qintptr descriptor);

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

signals:
    // A connection has ended and left the list.
    void ConnectionEnded();

private:
    void OnEnded(ClientSocket* socket);

    CServerCore& m_core;
    LoginLimiter m_limiter;
    std::vector<ClientSocket*> m_connections;  // children of this object
    bool m_hadClient = false;
};

}  // namespace ostrel
