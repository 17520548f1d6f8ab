// ListenSocket: waits for the client on the configured TCP port (all local
// IPv4 addresses, backlog 5) and accepts one connection into the ClientSocket.
// While that connection lasts it does not listen, so the system refuses a
// second client; when the connection ends it listens again on the same port,
// so a client can reconnect without the server being restarted.
//
// Ownership: borrows the core and the ClientSocket (the main window owns
// both; they must outlive this object). UI thread only.
#pragma once

#include <QTcpServer>
#include <QtGlobal>

namespace ostrel {

class CServerCore;
class ClientSocket;

class ListenSocket : public QTcpServer {
    Q_OBJECT
public:
    ListenSocket(CServerCore& core, ClientSocket& client, QObject* parent = nullptr);
    ~ListenSocket() override;
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;

    // Listens on the core's GetListenPort. False when the port cannot be
    // bound (not logged; the server then runs without clients).
    bool Listen();
    // Listens on the given port; 0 lets the system choose one (see Port()).
    bool Listen(quint16 port);
    // The port listened on (the one chosen by the system for port 0).
    quint16 Port() const { return m_port; }

    // Accepts the waiting connection into the ClientSocket and stops listening.
    void OnAccept(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void OnConnectionEnded();

    CServerCore& m_core;
    ClientSocket& m_client;
    quint16 m_port = 0;
    bool m_started = false;  // Listen succeeded once
};

}  // namespace ostrel
