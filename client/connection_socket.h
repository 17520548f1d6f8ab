// ConnectionSocket: the client's one TCP connection to the server. Connect()
// opens it once (no reconnect); InitCommunication() readies the streaming
// decoder; SendMessage() encodes a message and hands it to the socket at
// once. Received bytes are buffered and every complete message is handed,
// in order and exactly once, to the dispatcher, which drives the owner window
// (values, warnings, boxes, the warnings log and the password change).
//
// States: Unconnected (until a successful connect, and for good after a
// failed one), Connected, Broken (after a failed send or a stream that cannot
// be decoded). Sends are skipped silently unless Connected; nothing leads out
// of Broken. A peer that closes the connection is not reacted to; the next
// send then fails.
//
// Owned by CPerolinDlg; the owner pointer is not owned. UI thread only:
// notifications arrive from the Qt event loop, and a dispatched modal dialog
// lets further messages be handled in its nested loop.
#pragma once

#include <QObject>
#include <QTcpSocket>
#include <cstdint>
#include <memory>

#include "common/net_message.h"
#include "common/net_message_decoder.h"

namespace ostrel::client {

class CPerolinDlg;

class ConnectionSocket : public QObject {
    Q_OBJECT
public:
    enum class State { Unconnected, Connected, Broken };

    // How long a connect may take before it counts as failed.
    static constexpr int kConnectTimeoutMs = 30000;

    explicit ConnectionSocket(QObject* parent = nullptr);
    ~ConnectionSocket() override;

    // Connects to address:port (address with its first octet as the most
    // significant byte) and waits until the connection is made or refused.
    // Shows "Socket kann nicht erzeugt werden" when no socket could be made
    // and "Netzwerkverbindung kann nicht aufgebaut werden" when the connect
    // failed. Returns whether the connection is made.
    bool Connect(std::uint32_t address, std::int32_t port);

    // Readies the message streams of a made connection; on failure shows
    // "Ein unerwarteter Fehler ist aufgetreten!" and goes Broken.
    void InitCommunication();
    void SetOwner(CPerolinDlg* owner) { m_owner = owner; }

    // Encodes the message and hands all of it to the socket, flushing at once.
    // Skipped silently unless Connected; a failure shows "Ein unerwarteter
    // Fehler ist aufgetreten!" and goes Broken (the message is lost).
    void SendMessage(CNetMessage& message);

    // Closes the connection (when the window ends).
    void Close();

    State GetState() const { return m_state; }
    // Whether the socket itself still holds an open connection.
    bool IsOpen() const;
    // Messages handed to the socket since the connect.
    int SentCount() const { return m_sentCount; }

private:
    void OnReceive();
    void Dispatch(CNetMessage& message);
    void OnPasswordChangeAllowed();
    void Break();

    QTcpSocket m_socket;
    std::unique_ptr<CNetMessageDecoder> m_decoder;  // present while Connected
    CPerolinDlg* m_owner = nullptr;
    State m_state = State::Unconnected;
    int m_sentCount = 0;
};

}  // namespace ostrel::client
