#include "server/network/listen_socket.h"

#include <unistd.h>

#include <QHostAddress>
#include <string>

#include "server/core/server_core.h"
#include "server/network/client_socket.h"

namespace ostrel {
namespace {
constexpr int kBacklog = 5;
}

ListenSocket::ListenSocket(CServerCore& core, ClientSocket& client, QObject* parent)
    : QTcpServer(parent), m_core(core), m_client(client) {
    setListenBacklogSize(kBacklog);
    connect(&m_client, &ClientSocket::ConnectionEnded, this, &ListenSocket::OnConnectionEnded);
}

ListenSocket::~ListenSocket() = default;

bool ListenSocket::Listen() {
    const int port = m_core.GetListenPort();
    if (port < 0 || port > 65535) return false;
    return Listen(static_cast<quint16>(port));
}

bool ListenSocket::Listen(quint16 port) {
    if (isListening()) close();
    if (!listen(QHostAddress::AnyIPv4, port)) return false;
    m_port = serverPort();
    m_started = true;
    return true;
}

void ListenSocket::incomingConnection(qintptr descriptor) {
    OnAccept(descriptor);
}

void ListenSocket::OnAccept(qintptr descriptor) {
    m_core.Log("ListenSocket::OnAccept", kLogTrace);
    if (m_client.IsConnected()) {
        // Only one client at a time; not reached while this socket stops
        // listening during a connection.
        ::close(static_cast<int>(descriptor));
        return;
    }
    const bool accepted = m_client.Accept(descriptor);
    m_client.InitCommunication();
    // A connection that could not be taken leaves the port open for the next one.
    if (!accepted) return;
    close();
    m_core.Log("Neuer Client!", kLogEvent);
}

void ListenSocket::OnConnectionEnded() {
    if (!m_started || isListening()) return;
    if (!listen(QHostAddress::AnyIPv4, m_port)) {
        m_core.Log("ListenSocket: Port " + std::to_string(m_port) +
                       " kann nicht wieder geöffnet werden: " + errorString().toStdString(),
                   kLogFailure);
    }
}

}  // namespace ostrel
