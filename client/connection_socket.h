// ConnectionSocket: the client's one TCP connection to the server, which comes
// back by itself. Open() starts an asynchronous connect; nothing ever waits
// for the network on the UI thread. Once the server accepts, the streaming
// decoder is readied and online() is emitted (the window then requests
// values). SendMessage() encodes a message and hands it to the socket at
// once. Received bytes are buffered and every complete message is handed, in
// order and exactly once, to the dispatcher, which drives the owner window
// (values, warnings, history, boxes, the warnings log and the password
// change).
//
// Outages: a connect that fails, a peer that closes the connection, a send
// that fails and a stream that cannot be decoded all end in Offline and
// emit offline(). The first failure of an outage shows its box ("Netzwerk-
// verbindung kann nicht aufgebaut werden" for a connect, "Ein unerwarteter
// Fehler ist aufgetreten!" for a broken connection); later failures of the
// same outage show none. While Offline a retry is scheduled with
// ReconnectBackoff: after 2 s, then doubling up to 30 s between attempts;
// RetryNow() tries at once. A connect that has not been answered after
// kConnectTimeoutMs counts as failed. The outage ends when the server
// answers, that is when the first message arrives on a new connection; the
// next break is then a new outage with a new box. (A server that accepts and
// closes at once, being full, does not end the outage: no new box, and the
// waits keep growing.)
//
// States: Unconnected (before Open, and after Close), Connecting, Connected,
// Offline. Sends are skipped silently unless Connected.
//
// Boxes raised from socket notifications and the retry timer are deferred
// (ScopedBoxDeferral) so that no nested event loop runs inside them; the
// dialogs of 1502 and 1513 run modally in the dispatcher, as the protocol
// wants, and further messages are handled in their loop.
//
// Owned by CPerolinDlg; the owner pointer is not owned. UI thread only.
#pragma once

#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "client/reconnect_backoff.h"
#include "common/net_message.h"
#include "common/net_message_decoder.h"

namespace ostrel::client {

class CPerolinDlg;

class ConnectionSocket : public QObject {
    Q_OBJECT
public:
    enum class State { Unconnected, Connecting, Connected, Offline };

    // How long a connect may take before it counts as failed.
    static constexpr int kConnectTimeoutMs = 30000;

    explicit ConnectionSocket(QObject* parent = nullptr);
    ~ConnectionSocket() override;

    // Starts connecting to address:port (address with its first octet as the
    // most significant byte) and keeps trying until the server answers. The
    // outcome arrives through online()/offline().
    void Open(std::uint32_t address, std::int32_t port);
    // While Offline: gives up the wait and connects at once.
    void RetryNow();

    // Readies the message streams of a made connection; without one shows
    // "Ein unerwarteter Fehler ist aufgetreten!" (once per outage) and goes
    // Offline.
    void InitCommunication();
    void SetOwner(CPerolinDlg* owner) { m_owner = owner; }
    // The waits between attempts (tests give short ones).
    void SetBackoff(ReconnectBackoff backoff) { m_backoff = backoff; }

    // Encodes the message and hands all of it to the socket, flushing at
    // once; returns whether it was handed over. Skipped silently unless
    // Connected; a failure breaks the connection (see Outages; the message
    // is lost).
    bool SendMessage(CNetMessage& message);

    // Closes the connection for good (when the window ends): no retry follows.
    void Close();

    State GetState() const { return m_state; }
    // Whether the socket itself still holds an open connection.
    bool IsOpen() const;
    // Messages handed to the socket since the start.
    int SentCount() const { return m_sentCount; }
    // Connects started since the start (the first one included).
    int ConnectAttempts() const { return m_connectAttempts; }

signals:
    // The server accepted a connect: requests can be sent.
    void online();
    // The first message of the server arrived on this connection.
    void answered();
    // An outage began or a retry failed; a retry is scheduled.
    void offline();
    // A retry was scheduled after delayMs.
    void retryScheduled(int delayMs);

private:
    void StartConnect();
    void OnConnected();
    void OnConnectFailed();
    void OnDisconnected();
    void OnReceive();
    // Ends the connection; GoOffline with "Ein unerwarteter Fehler ist aufgetreten!".
    void Break();
    // Offline with the outage's box (if it is its first failure) and a retry.
    void GoOffline(const char* box);
    void Dispatch(CNetMessage& message);
    void OnPasswordChangeAllowed();

    QTcpSocket m_socket;
    QTimer m_retryTimer;
    QTimer m_connectTimer;
    ReconnectBackoff m_backoff;
    std::unique_ptr<CNetMessageDecoder> m_decoder;  // present while Connected
    CPerolinDlg* m_owner = nullptr;
    State m_state = State::Unconnected;
    bool m_opened = false;          // Open() was called and Close() was not
    bool m_outageReported = false;  // the current outage has shown its box
    bool m_answered = false;        // a message came on this connection
    std::uint32_t m_address = 0;
    std::uint16_t m_port = 0;
    int m_sentCount = 0;
    int m_connectAttempts = 0;
};

}  // namespace ostrel::client
