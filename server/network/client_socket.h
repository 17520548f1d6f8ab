// ClientSocket: the server's one client connection. It takes the connection
// that ListenSocket accepted, decodes the requests as their bytes arrive
// (every complete message, in order; a partial one waits for its rest),
// checks the credentials a request carries, does the work through
// CServerCore, logs it and answers on the same connection. It also carries
// the warnings that the acquisition cycle pushes (SendMessage).
//
// When the connection ends (the client closes it, it breaks, or the client
// sends bytes that can never form a message) the connection is released,
// logged, and ConnectionEnded() is emitted so that the ListenSocket listens
// again. A reply or push for a client that has gone is logged and dropped.
// No exception leaves a socket notification: each request's failure is
// logged at priority 2 and the next request is served.
//
// Ownership: owns the accepted QTcpSocket (freed with deleteLater on release,
// or with this object); borrows the core, which must outlive it. Passwords
// never reach a log line. UI thread only.
#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QtGlobal>
#include <cstdint>
#include <memory>
#include <string>

class QTcpSocket;

namespace ostrel {

class CNetMessage;
class CNetMessageDecoder;
class CServerCore;

class ClientSocket : public QObject {
    Q_OBJECT
public:
    explicit ClientSocket(CServerCore& core, QObject* parent = nullptr);
    ~ClientSocket() override;
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Takes an accepted connection (a connected descriptor, owned from now on).
    // False, with the descriptor closed, when it cannot be taken or a client
    // is already connected.
    bool Accept(qintptr descriptor);
    // Logs "ClientSocket::InitCommunication" and prepares the accepted
    // connection for requests; logs "ClientSocket::InitCommunication :
    // Allgemeine Exception" (priority 3) when there is no connection to prepare.
    void InitCommunication();
    // True while a client connection is held.
    bool IsConnected() const;

    // Encodes the message, writes it and logs "ClientSocket::SendMessage"
    // (priority 4). With no client ever connected: nothing is sent or logged.
    // After the client has gone: the message is dropped with a log line
    // (priority 2).
    void SendMessage(CNetMessage& message);

signals:
    // The connection has ended and been released (emitted once per connection).
    void ConnectionEnded();

private:
    void OnReceive();
    void OnError(QAbstractSocket::SocketError error);
    void OnDisconnected();
    void Release(const std::string& logLine, int priority);

    void HandleMessage(CNetMessage& message);
    void ReplyCurrentData(CNetMessage& message);
    bool CheckCredentials(const CNetMessage& message);
    // Encodes and writes the reply without the SendMessage trace line; false
    // (logged) when the client has gone.
    bool Write(CNetMessage& message);
    void LogDropped(int id);
    void Log(const std::string& message, int priority);

    CServerCore& m_core;
    QTcpSocket* m_socket = nullptr;                 // child of this object while held
    std::unique_ptr<CNetMessageDecoder> m_decoder;  // set by InitCommunication
    std::uint64_t m_generation = 0;                 // counts connections taken and released
    bool m_clientGone = false;                      // a client was connected and has gone
};

}  // namespace ostrel
