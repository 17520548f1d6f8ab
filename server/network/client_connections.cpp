/*
 * Turns accepted TCP connections into listed ClientSockets and fans messages out to them. Both
 * Accept overloads build a socket and end in Take, which prepares and lists it; its Ended signal
 * later leads to OnEnded, which unlists it and has it delete itself. The list keeps the order of
 * acceptance, which IdleLongest relies on to settle ties.
 */
#include "server/network/client_connections.h"

#include <QPointer>
#include <QTcpSocket>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "common/net_message.h"
#include "common/trace.h"
#include "server/network/client_services.h"
#include "server/network/client_socket.h"

namespace ostrel {

// m_clock copies the clock before m_limiter takes it by move. Members initialise in declaration
// order, so m_clock must stay declared ahead of m_limiter.
ClientConnections::ClientConnections(IClientServices& core, LoginLimiter::Clock clock,
                                     QObject* parent)
    : QObject(parent), m_core(core), m_clock(clock), m_limiter(std::move(clock)) {}

// The ClientSockets go with this object as its children.
ClientConnections::~ClientConnections() = default;

ClientSocket* ClientConnections::Accept(qintptr descriptor) {
    auto socket = std::make_unique<ClientSocket>(m_core, m_limiter, *this);
    const bool accepted = socket->Accept(descriptor);
    return Take(std::move(socket), accepted);
}

ClientSocket* ClientConnections::Accept(std::unique_ptr<QTcpSocket> tcp) {
    auto socket = std::make_unique<ClientSocket>(m_core, m_limiter, *this);
    const bool accepted = socket->Accept(std::move(tcp));
    return Take(std::move(socket), accepted);
}

ClientSocket* ClientConnections::Take(std::unique_ptr<ClientSocket> socket, bool accepted) {
    // Runs for a refused connection too, so that its failure line is logged; the unique_ptr then
    // destroys the socket.
    socket->InitCommunication();
    if (!accepted) return nullptr;
    connect(socket.get(), &ClientSocket::Ended, this, &ClientConnections::OnEnded);
    socket->setParent(this);
    m_connections.push_back(socket.release());
    // Never reset: SendMessage uses it to tell "all clients have gone" from "none ever came".
    m_hadClient = true;
    return m_connections.back();
}

std::chrono::steady_clock::time_point ClientConnections::Now() const {
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

ClientSocket* ClientConnections::IdleLongest() const {
    ClientSocket* idlest = nullptr;
    for (ClientSocket* socket : m_connections) {
        if (socket->HasEnded()) continue;
        if (idlest == nullptr || socket->LastHeard() < idlest->LastHeard()) idlest = socket;
    }
    // With peers silent for 70 and 66 minutes the first is returned; if the longest silence is 64
    // minutes, the result is null.
    if (idlest == nullptr || Now() - idlest->LastHeard() < kIdleBeforeEviction) return nullptr;
    return idlest;
}

void ClientConnections::OnEnded(ClientSocket* socket) {
    const auto found = std::find(m_connections.begin(), m_connections.end(), socket);
    if (found == m_connections.end()) return;
    // Unlisted before the signal, so slots of ConnectionEnded already see the lower Count().
    m_connections.erase(found);
    socket->DeleteWhenDone();
    emit ConnectionEnded();
}

void ClientConnections::SendMessage(CNetMessage& message) {
    if (m_connections.empty()) {
        if (m_hadClient) m_core.Log(ClientSocket::DroppedLine(message.GetId()), kLogFailure);
        return;
    }
    // A send may end a connection (and so change the list): walk a copy.
    const std::vector<QPointer<ClientSocket>> targets(m_connections.begin(), m_connections.end());
    for (const QPointer<ClientSocket>& target : targets) {
        // The pointer is null if the socket was deleted meanwhile; an ended one that still exists
        // would only log a dropped message.
        if (target != nullptr && !target->HasEnded()) target->SendMessage(message);
    }
}

void ClientConnections::SendToOthers(CNetMessage& message, const ClientSocket& sender) {
    const std::vector<QPointer<ClientSocket>> targets(m_connections.begin(), m_connections.end());
    for (const QPointer<ClientSocket>& target : targets) {
        if (target != nullptr && target.data() != &sender && !target->HasEnded()) {
            target->SendMessage(message);
        }
    }
    // Emitted after the sends, and also when the sender is the only client.
    if (message.GetId() == NETMSG_STORM_WARNING) emit WarningAccepted(Storm);
    if (message.GetId() == NETMSG_BLACK_ICE_WARNING) emit WarningAccepted(BlackIce);
}

}  // namespace ostrel
