// ClientSocket: one client connection of the server. It takes a connection
// that ListenSocket accepted, decodes the requests as their bytes arrive
// (every complete message, in order; a partial one waits for its rest),
// checks the credentials a request carries (refused at once while the
// shared LoginLimiter locks the peer's address), does the work through
// the server's managers (IClientServices), logs it and answers on this connection.
//
// Requests that need a database never wait for it on the UI thread: value
// requests (500, 501) and the history (520) are answered from memory; a
// request with credentials (502 to 508) asks the user worker for the check
// (CUserManager::ClientCheck, queued by the peer's address; the log worker
// for the warnings log, the user worker for a password change) and is
// answered when the worker answers. While it waits, this connection handles
// no further message (its replies keep the order of its requests); other
// connections go on. A worker that has not answered within
// kWorkerAnswerDeadline of the request, or that answers with a database
// error, makes it a database error: the line "ClientSocket::OnReceive :
// DB-Exception: \"<state>\" \"<error>\"" (priority 2; state HYT00 for the
// time-out) and the refusal reply (1502 with no entries once the check has
// passed); the login limiter counts a check that timed out as a failed
// guess, other database errors not. A check that found no place in the user
// worker's queue is refused at once, unchecked, with the line "Netz: Zu
// viele offene Anfragen von <address>, Anfrage ohne Prüfung abgewiesen"
// (priority 2), and counts as a failed guess. Whatever timed out is never
// done afterwards: 1511 goes out only once the new password is committed,
// 1512 only when it never will be. A late answer is dropped. An accepted storm or
// black-ice warning also goes to every other client (through the
// ClientConnections that own this object). Besides the original requests it
// answers 520 (no login, like 500) with 1520: the stored rows of the last 24
// hours (at most 2,000, the newest), count 0 when they cannot be read. It
// carries the pushes of the acquisition cycle as well (SendMessage).
//
// The warnings log (1502) holds at most CNetMessage::kMaxWarningsSent
// entries, the newest; when older ones were left out, the line
// "Warnungsprotokoll gekürzt: <n> von <m> Einträgen verschickt" (priority 0)
// is logged and, on a connection that has sent a 520 (a client that knows
// the added messages), a 1521 with both counts goes just before the 1502.
//
// Reading: every notification (bytes arrived, error, disconnect) is handled
// under a ScopedBoxDeferral, so no message box runs a nested event loop
// inside it. One pass handles at most kMessagesPerPass messages; when more
// have arrived, the next pass is posted to the event loop, so timers, the
// window and the other clients run between batches while a peer pipelines
// thousands of requests. A pass ends either with every received byte read
// and decoded, or with the next pass posted: nothing waits for the client to
// send again. Qt reads at most kReadAheadBytes ahead of the handling; beyond
// that the peer waits (TCP flow control), so a fast sender costs no memory.
//
// Writing: replies go to this connection only. Output the peer has not yet
// taken and the system's socket buffer cannot hold stays in the server. When
// a reply is due while more than kMaxPendingOutput bytes wait, the peer is
// not reading: the connection is ended with the log line "Netz: Client
// <peer> nimmt keine Daten an, Verbindung beendet" (priority 2). So a
// connection holds at most kMaxPendingOutput bytes plus one reply.
//
// Ending: when the client closes, the connection breaks, the client sends
// bytes that can never form a message, or the output bound is passed, the
// connection is logged, the socket released and Ended() emitted (once). The
// owner then lets go of this object with DeleteWhenDone, so a handler that
// is still running on it returns first; a handler checks HasEnded() and
// stops. Nothing more is done for a request of an ended connection: its
// checks and changes that wait for the user worker are dropped and never
// run (one already running finishes, its answer unused), a passed check
// raises no warning, and requests that had arrived but were not handled yet
// are dropped with the connection. Log lines about the
// connection itself end with " (<peer>)", so that several clients' lines can be told apart; the
// lines of the requests are the original ones. No exception leaves a notification: each request's
// failure is logged at priority 2 and the next request is served.
//
// Dead and idle peers: an accepted connection gets TCP keepalive and a
// time-out for unacknowledged data (dead_peer_detection.h), so a peer that
// vanished without a word ends with "Client-Verbindung abgebrochen: ..."
// within about a minute. LastHeard() is when the peer last sent bytes (or
// connected), by the ClientConnections' clock, so that a full server can
// pick the connection idle longest (EndByServer).
//
// Ownership: owns the accepted QTcpSocket (its child); borrows the core, the
// limiter and the ClientConnections, which outlive it. Passwords never reach
// a log line. UI thread only.
#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QtGlobal>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/net_message.h"
#include "server/storage/log_manager.h"
#include "server/storage/main_thread_queue.h"

class QTcpSocket;

namespace ostrel {

class CNetMessageDecoder;
class IClientServices;
class CUserRequestRefused;
class ClientConnections;
class LoginLimiter;

class ClientSocket : public QObject {
    Q_OBJECT
public:
    // Messages handled in one pass before the rest waits for the next turn
    // of the event loop. A value request costs a fraction of a millisecond
    // (answered from memory; its log lines are stored by the log worker), so
    // a pass stays within a few milliseconds.
    static constexpr int kMessagesPerPass = 16;
    // Bytes Qt reads from the system ahead of the handling.
    static constexpr qint64 kReadAheadBytes = 64 * 1024;
    // Output held in the server for a peer that does not read: twice the
    // largest reply (a 1502 of CNetMessage::kMaxWarningsReplyBytes), so that
    // a push due while a whole one still waits on a slow link never ends
    // the connection.
    static constexpr qint64 kMaxPendingOutput = 2 * CNetMessage::kMaxWarningsReplyBytes;

    ClientSocket(IClientServices& core, LoginLimiter& limiter, ClientConnections& connections,
                 QObject* parent = nullptr);
    ~ClientSocket() override;
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Takes an accepted connection (a connected descriptor, owned from now
    // on). False, with the descriptor closed, when it cannot be taken.
    bool Accept(qintptr descriptor);
    // Takes a connected socket (a TLS connection whose handshake is done);
    // false when it is not connected or this object already holds one.
    bool Accept(std::unique_ptr<QTcpSocket> socket);
    // Logs "ClientSocket::InitCommunication" and prepares the accepted
    // connection for requests; logs "ClientSocket::InitCommunication :
    // Allgemeine Exception" (priority 3) when there is no connection to
    // prepare.
    void InitCommunication();
    // True while the connection is held (accepted and not ended).
    bool IsConnected() const;
    bool HasEnded() const { return m_ended; }
    // The peer as "address:port", and its address alone.
    const std::string& Peer() const { return m_peer; }
    const std::string& PeerAddress() const { return m_peerAddress; }
    // When the peer last sent bytes, or connected when it has sent none.
    std::chrono::steady_clock::time_point LastHeard() const { return m_lastHeard; }
    // The connected socket's descriptor; -1 when none is held.
    qintptr Descriptor() const;
    // Ends the connection from the server's side with the given log line
    // (Ended() is emitted as for every end).
    void EndByServer(const std::string& logLine, int priority);

    // Encodes the message, writes it and logs "ClientSocket::SendMessage"
    // (priority 4). Before the connection is prepared: nothing is sent or
    // logged. After it has ended: the message is dropped with a log line
    // (priority 2).
    void SendMessage(CNetMessage& message);

    // Deletes this object (deleteLater) once the request in flight, if any,
    // has been answered or dropped. For the owner, after Ended().
    void DeleteWhenDone();

    // Shut-down: no further request is taken from this connection; the one
    // in flight, if any, is still answered.
    void StopTaking() { m_stopping = true; }
    bool HasRequestInFlight() const { return m_inFlight != nullptr; }

    // The line that notes a message no client got.
    static std::string DroppedLine(int id);
    // A connected socket's peer as "address:port".
    static std::string PeerOf(const QAbstractSocket& socket);

signals:
    // The connection has ended and been released (emitted once).
    void Ended(ClientSocket* socket);

private:
    void OnReadyRead();
    void OnPostedPass();
    void OnError(QAbstractSocket::SocketError error);
    void OnDisconnected();
    void RunPass();
    void PostPass();
    void End(const std::string& logLine, int priority);
    std::string WithPeer(const std::string& text) const;

    // Request handling (client_socket_requests.cpp).
    // A request with credentials while it waits for its workers' answers.
    struct InFlight {
        std::int16_t id = 0;  // of the request
        CNetMessage message;  // the request; it becomes the reply
        std::string user;
        std::chrono::steady_clock::time_point deadline;
        bool answered = true;  // false while a second answer is awaited
    };
    void HandleMessage(CNetMessage& message);
    void HandleCredentialRequest(CNetMessage& message);
    void ReplyCurrentData(CNetMessage& message);
    void ReplyHistory(CNetMessage& message);
    // The answers of the workers to the request in flight.
    void OnChecked(Answer<bool> answer);
    void OnWarnings(Answer<std::shared_ptr<WarningList>> answer);
    void OnPasswordChanged(Answer<Done> answer);
    // Runs work for the request in flight, then, once it has been answered,
    // handles what has arrived behind it.
    void Continue(const std::function<void()>& work);
    // The time left to the request in flight.
    std::chrono::milliseconds TimeLeft() const;
    void Refuse(CNetMessage& message, std::chrono::seconds lockStarted);
    // The refusal reply, after the lock line when lockStarted is not zero.
    void SendRefusal(std::chrono::seconds lockStarted);
    void LogLock(std::chrono::seconds lockStarted);
    // The user worker did not do the request (see CUserRequestRefused);
    // isGuess: a check, which counts as a failed guess when it found no place.
    void NotDone(const CUserRequestRefused& e, bool isGuess);
    void Accept(CNetMessage& message, const std::vector<CLogWarningData>* warnings);
    // The request in flight had a database error (or no answer in time).
    void DatabaseFailed(const CDBException& e);
    void LogDatabaseError(const CDBException& e);

    // Encodes and writes the reply without the SendMessage trace line; false
    // (logged) when the connection has ended.
    bool Write(CNetMessage& message);
    void LogDropped(int id);
    void Log(const std::string& message, int priority);

    IClientServices& m_core;
    LoginLimiter& m_limiter;
    ClientConnections& m_connections;
    QTcpSocket* m_socket = nullptr;                 // child of this object while held
    std::unique_ptr<CNetMessageDecoder> m_decoder;  // set by InitCommunication
    std::string m_peer;
    std::string m_peerAddress;
    std::chrono::steady_clock::time_point m_lastHeard{};
    std::unique_ptr<InFlight> m_inFlight;  // a request waiting for a worker's answer
    bool m_passPosted = false;             // a pass waits in the event loop
    bool m_ended = false;
    bool m_knowsAddedMessages = false;  // the peer has sent a 520
    bool m_deleteWhenDone = false;
    bool m_stopping = false;  // StopTaking
};

}  // namespace ostrel
