// ConnectionSocket: the client's one TCP connection to the server, which comes
// back by itself. Open() starts an asynchronous connect; nothing ever waits
// for the network on the UI thread. Once the server accepts, the streaming
// decoder is readied and online() is emitted (the window then requests
// values), and one 520 goes out, so that the server knows that this client
// reads the messages added beside the original ones. SendMessage() encodes a message and hands it
// to the socket at once. Received bytes are buffered and every complete message is handed, in order
// and exactly once, to the dispatcher, which drives the owner window (values, warnings, history,
// boxes, the warnings log and the password change).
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
// A silent server: every request that the server always answers (500, 501,
// 502, 503, 504, 507, 508; not 520, which an older server ignores) is
// awaited. While a reply is awaited, the server must send something within
// kReplyDeadlineMs (15 s) of the request or of the last bytes it sent (so a
// long reply on a slow link is not cut off); if it does not, the connection
// is broken as above (one box per outage, offline, retries). Each reply
// message ends the wait for one request; pushed warnings count as replies,
// which can only end a wait early, never raise a false alarm. The socket
// also uses TCP keepalive (first probe after kKeepAliveIdleS idle seconds),
// so a host that vanished while nothing was asked is noticed too.
//
// A 1521 (the warnings log was cut) is kept until the next 1502, whose
// dialog then names the counts in its caption.
//
// States: Unconnected (before Open, and after Close), Connecting, Connected,
// Offline. Sends are skipped silently unless Connected.
//
// Boxes raised from socket notifications and the retry timer are deferred
// (ScopedBoxDeferral) so that no nested event loop runs inside them; the
// dialogs of 1502 and 1513 run modally in the dispatcher, as the protocol
// wants, and further messages are handled in their loop.
//
// Encrypted (SetTls): the connection is made with TLS (1.2 or later) and
// never falls back to the plain port. The station's certificate is not
// checked against an authority or the host name: its SHA-256 fingerprint is
// the station's identity, pinned on first use. Without a pin, the box
// "Die Station <host> weist sich mit diesem Zertifikat aus: SHA-256
// <fingerprint>. Bestätigen Sie nur, wenn Halvane denselben Fingerabdruck
// zeigt." asks (Yes/No): Yes pins it (pinned() is emitted, so the owner
// saves it) and the connection goes on; No closes it and connects nothing
// more (as Close). A fingerprint that differs from the pin closes the
// connection before any byte is sent, with one box per outage that names
// both fingerprints; the retries go on as for any failed connect. Only a
// pinned link is ever Connected, so no request (and so no password) goes
// over another.
//
// Owned by CPerolinDlg; the owner pointer is not owned. UI thread only.
#pragma once

#include <QObject>
#include <QSslSocket>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
    // How long the server may stay silent while a reply is awaited.
    static constexpr int kReplyDeadlineMs = 15000;
    // TCP keepalive: idle seconds before the first probe, seconds between
    // probes, and unanswered probes after which the system ends the connection.
    static constexpr int kKeepAliveIdleS = 60;
    static constexpr int kKeepAliveIntervalS = 10;
    static constexpr int kKeepAliveProbes = 3;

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
    // The reply deadline (tests give a short one); applies from the next wait.
    void SetReplyDeadlineMs(int ms) { m_replyDeadlineMs = ms; }

    // Connects with TLS from the next Open on, trusting the certificate with
    // this fingerprint (empty: ask on first use).
    void SetTls(bool tls, const std::string& pinnedFingerprint);
    bool IsTls() const { return m_tls; }
    const std::string& PinnedFingerprint() const { return m_pin; }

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
    // Requests sent on this connection whose replies have not come yet.
    int AwaitedReplies() const { return m_awaitedReplies; }
    // The system's descriptor of the connection, -1 without one.
    qintptr SocketDescriptor() const { return m_socket.socketDescriptor(); }

signals:
    // The server accepted a connect: requests can be sent.
    void online();
    // The first message of the server arrived on this connection.
    void answered();
    // An outage began or a retry failed; a retry is scheduled.
    void offline();
    // A retry was scheduled after delayMs.
    void retryScheduled(int delayMs);
    // The user confirmed the station's certificate with this fingerprint.
    void pinned(const QString& fingerprint);

private:
    void StartConnect();
    void OnConnected();
    void OnConnectFailed();
    // TLS: the handshake is done; the certificate is checked against the pin.
    void OnEncrypted();
    void AskPin(const std::string& fingerprint);
    // The connection is made (and, with TLS, pinned): Connected, online().
    void GoOnline();
    std::string HostText() const;
    void OnDisconnected();
    void OnReceive();
    // Ends the connection; GoOffline with "Ein unerwarteter Fehler ist aufgetreten!".
    void Break();
    // Offline with the outage's box (if it is its first failure) and a retry.
    void GoOffline(const std::string& box);
    void Dispatch(CNetMessage& message);
    void OnPasswordChangeAllowed();
    void EnableKeepAlive();
    // The wait for replies: started by a request, kept alive by every byte
    // that arrives, ended by the last awaited reply.
    void AwaitReply();
    void OnBytesArrived();
    void OnReplyArrived();
    void StopAwaiting();
    void OnReplyDeadline();

    QSslSocket m_socket;  // used without encryption unless m_tls
    QTimer m_retryTimer;
    QTimer m_connectTimer;
    QTimer m_replyTimer;
    ReconnectBackoff m_backoff;
    std::unique_ptr<CNetMessageDecoder> m_decoder;  // present while Connected
    CPerolinDlg* m_owner = nullptr;
    State m_state = State::Unconnected;
    bool m_opened = false;          // Open() was called and Close() was not
    bool m_outageReported = false;  // the current outage has shown its box
    bool m_answered = false;        // a message came on this connection
    std::uint32_t m_address = 0;
    std::uint16_t m_port = 0;
    bool m_tls = false;
    std::string m_pin;  // the pinned fingerprint; empty: none yet
    int m_sentCount = 0;
    int m_connectAttempts = 0;
    int m_replyDeadlineMs = kReplyDeadlineMs;
    int m_awaitedReplies = 0;
    // The counts of a 1521, for the 1502 that follows it.
    std::optional<WarningsCutCounts> m_warningsCut;
};

}  // namespace ostrel::client
