/*
 * Listens on an IPv4 port and hands each new connection to the ClientConnections it shares, as
 * long as the client limit leaves room. At the limit it first tries to end an idle connection and
 * otherwise refuses the newcomer with a log line. With a limit of one, the port is closed once a
 * client is admitted, and the ConnectionEnded signal opens it again. That reopening needs an
 * earlier successful Listen, which stores the port.
 */
#include "server/network/listen_socket.h"

#include <unistd.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <string>

#include "platform/message_box.h"
#include "server/network/client_connections.h"
#include "server/network/client_services.h"
#include "server/network/client_socket.h"

namespace ostrel {
namespace {
// At least the original 5; with many clients allowed, room for all of them
// to connect at once (they all come back together after a restart).
int BacklogFor(int maxClients) {
    return std::max(5, maxClients);
}
}  // namespace

ListenSocket::ListenSocket(IClientServices& core, ClientConnections& clients, QObject* parent)
    : QTcpServer(parent), m_core(core), m_clients(clients) {
    setListenBacklogSize(BacklogFor(m_maxClients));
    connect(&m_clients, &ClientConnections::ConnectionEnded, this,
            &ListenSocket::OnConnectionEnded);
}

ListenSocket::~ListenSocket() = default;

void ListenSocket::SetMaxClients(int maxClients) {
    m_maxClients = std::clamp(maxClients, kMinMaxClients, kMaxMaxClients);
    // Qt applies the backlog when listening starts, so a port already open keeps its old queue
    // length, while HasRoom uses the new limit from the next connection on.
    setListenBacklogSize(BacklogFor(m_maxClients));
}

bool ListenSocket::Listen() {
    const int port = m_core.GetListenPort();
    // Checked as an int before the cast to 16 bits, which would wrap: 65616 would silently become
    // port 80.
    if (port < 0 || port > 65535) {
        ReportListenFailure(std::to_string(port), "keine gültige Portnummer");
        return false;
    }
    return Listen(static_cast<quint16>(port));
}

bool ListenSocket::Listen(quint16 port) {
    if (isListening()) close();
    if (!listen(QHostAddress::AnyIPv4, port)) {
        ReportListenFailure(std::to_string(port), errorString().toStdString());
        return false;
    }
    // For port 0 the system picks a free one; storing the actual number lets OnConnectionEnded
    // reopen the same port.
    m_port = serverPort();
    m_started = true;
    m_listenFailure.clear();
    return true;
}

void ListenSocket::ReportListenFailure(const std::string& port, const std::string& reason) {
    m_listenFailure = "Netz: Port " + port + " kann nicht geöffnet werden: " + reason;
    m_core.Log(m_listenFailure, kLogFailure);
}

void ListenSocket::incomingConnection(qintptr descriptor) {
    ScopedBoxDeferral deferral;
    OnAccept(descriptor);
}

void ListenSocket::OnAccept(qintptr descriptor) {
    m_core.Log("ListenSocket::OnAccept", kLogTrace);
    if (!HasRoom()) {
        Refuse(descriptor);
        return;
    }
    Admitted(m_clients.Accept(descriptor));
}

void ListenSocket::OnAcceptSocket(std::unique_ptr<QTcpSocket> socket) {
    m_core.Log("ListenSocket::OnAccept", kLogTrace);
    if (!HasRoom()) {
        // Read before abort(), which resets the socket and clears its peer address.
        const std::string peer = ClientSocket::PeerOf(*socket);
        socket->abort();
        // It may be inside its own notification: freed once control is back
        // in the loop.
        socket.release()->deleteLater();
        LogRefused(peer);
        return;
    }
    Admitted(m_clients.Accept(std::move(socket)));
}

bool ListenSocket::HasRoom() {
    // MakeRoom ends a connection, so it must run only when the count has reached the limit; the
    // order of the || ensures that.
    return m_clients.Count() < static_cast<std::size_t>(m_maxClients) || MakeRoom();
}

void ListenSocket::Admitted(const ClientSocket* client) {
    // A connection that could not be taken leaves the port open for the next one.
    if (client == nullptr) return;
    // One client at a time: the system refuses the next while this one lasts.
    if (m_maxClients == 1) close();
    m_core.Log("Neuer Client!", kLogEvent);
    m_core.Log("Netz: Client " + client->Peer() + " verbunden, " +
                   std::to_string(m_clients.Count()) + " von " + std::to_string(m_maxClients),
               kLogEvent);
}

void ListenSocket::Refuse(qintptr descriptor) {
    QTcpSocket refused;
    std::string peer = "?";
    // Once adopted, the descriptor belongs to the socket, which closes it; if adoption fails it is
    // still ours and has to be closed by hand.
    if (refused.setSocketDescriptor(descriptor)) {
        peer = ClientSocket::PeerOf(refused);
        refused.close();
    } else {
        ::close(static_cast<int>(descriptor));
    }
    LogRefused(peer);
}

void ListenSocket::LogRefused(const std::string& peer) {
    m_core.Log("Netz: Höchstzahl von " + std::to_string(m_maxClients) +
                   " Clients erreicht, Verbindung von " + peer + " abgelehnt",
               kLogFailure);
}

bool ListenSocket::MakeRoom() {
    ClientSocket* idle = m_clients.IdleLongest();
    if (idle == nullptr) return false;
    // Whole minutes, rounded down: 119 seconds without a request are logged as 1.
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(m_clients.Now() - idle->LastHeard());
    idle->EndByServer("Netz: Höchstzahl von " + std::to_string(m_maxClients) +
                          " Clients erreicht, Verbindung von " + idle->Peer() + " nach " +
                          std::to_string(minutes.count()) + " Minuten ohne Anfrage beendet",
                      kLogFailure);
    return true;
}

void ListenSocket::OnConnectionEnded() {
    // With a higher limit the port normally stays open, so most endings stop here; m_started keeps
    // an ending before the first successful Listen from opening a port.
    if (!m_started || isListening()) return;
    if (!listen(QHostAddress::AnyIPv4, m_port)) {
        m_core.Log("ListenSocket: Port " + std::to_string(m_port) +
                       " kann nicht wieder geöffnet werden: " + errorString().toStdString(),
                   kLogFailure);
    }
}

}  // namespace ostrel
