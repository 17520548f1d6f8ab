#include "server/network/client_socket.h"

#include <unistd.h>

#include <QByteArray>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/net_message.h"
#include "common/net_message_decoder.h"
#include "common/trace.h"
#include "platform/database.h"
#include "platform/message_box.h"
#include "server/network/client_connections.h"
#include "server/network/client_services.h"
#include "server/network/dead_peer_detection.h"
#include "server/users/user_manager.h"

namespace ostrel {

ClientSocket::ClientSocket(IClientServices& core, LoginLimiter& limiter,
                           ClientConnections& connections, QObject* parent)
    : QObject(parent), m_core(core), m_limiter(limiter), m_connections(connections) {}

ClientSocket::~ClientSocket() {
    // The socket goes with this object as its child; it must not call back
    // into a half-destroyed ClientSocket.
    if (m_socket != nullptr) m_socket->disconnect(this);
    // What this connection still waits for is never done.
    m_core.GetUserManager().DropRequests(this);
}

void ClientSocket::Log(const std::string& message, int priority) {
    m_core.Log(message, priority);
}

std::string ClientSocket::WithPeer(const std::string& text) const {
    return text + " (" + m_peer + ")";
}

std::string ClientSocket::PeerOf(const QAbstractSocket& socket) {
    return socket.peerAddress().toString().toStdString() + ":" + std::to_string(socket.peerPort());
}

bool ClientSocket::Accept(qintptr descriptor) {
    if (m_socket != nullptr || m_ended) {
        ::close(static_cast<int>(descriptor));
        return false;
    }
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        return false;
    }
    return Accept(std::move(socket));
}

bool ClientSocket::Accept(std::unique_ptr<QTcpSocket> socket) {
    if (socket == nullptr) return false;
    if (m_socket != nullptr || m_ended || socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket.release()->deleteLater();  // it may be inside its own notification
        return false;
    }
    const auto descriptor = socket->socketDescriptor();
    // Replies are small and each is complete when written: send at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Without it a vanished peer would keep its place among the clients.
    EnableDeadPeerDetection(static_cast<int>(descriptor), m_connections.GetDeadPeerTimes());
    socket->setReadBufferSize(kReadAheadBytes);
    m_peerAddress = socket->peerAddress().toString().toStdString();
    m_peer = PeerOf(*socket);
    m_lastHeard = m_connections.Now();
    socket->setParent(this);
    m_socket = socket.release();
    return true;
}

void ClientSocket::InitCommunication() {
    Log("ClientSocket::InitCommunication", kLogTrace);
    if (m_socket == nullptr) {
        Log("ClientSocket::InitCommunication : Allgemeine Exception", kLogSetup);
        return;
    }
    m_decoder = std::make_unique<CNetMessageDecoder>(NetSender::Client);
    connect(m_socket, &QTcpSocket::readyRead, this, &ClientSocket::OnReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &ClientSocket::OnError);
    connect(m_socket, &QTcpSocket::disconnected, this, &ClientSocket::OnDisconnected);
    // A TLS connection may bring its first request with the handshake's end.
    if (m_socket->bytesAvailable() > 0) PostPass();
}

bool ClientSocket::IsConnected() const {
    return m_socket != nullptr;
}

qintptr ClientSocket::Descriptor() const {
    return m_socket != nullptr ? m_socket->socketDescriptor() : -1;
}

void ClientSocket::EndByServer(const std::string& logLine, int priority) {
    End(logLine, priority);
}

void ClientSocket::End(const std::string& logLine, int priority) {
    if (m_ended) return;
    m_ended = true;
    m_decoder.reset();
    if (QTcpSocket* socket = std::exchange(m_socket, nullptr)) {
        socket->disconnect(this);
        socket->abort();
        // Qt may still be inside this socket's own code (a notification or a
        // flush that failed), so it is freed once control is back in the loop.
        socket->deleteLater();
    }
    // Its requests that wait for the user worker never run.
    m_core.GetUserManager().DropRequests(this);
    Log(logLine, priority);
    emit Ended(this);
}

void ClientSocket::OnError(QAbstractSocket::SocketError error) {
    ScopedBoxDeferral deferral;
    if (m_socket == nullptr) return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        End(WithPeer("Client hat die Verbindung beendet"), kLogEvent);
    } else {
        End(WithPeer("Client-Verbindung abgebrochen: " + m_socket->errorString().toStdString()),
            kLogFailure);
    }
}

void ClientSocket::OnDisconnected() {
    ScopedBoxDeferral deferral;
    End(WithPeer("Client hat die Verbindung beendet"), kLogEvent);
}

void ClientSocket::OnReadyRead() {
    m_lastHeard = m_connections.Now();
    // A posted pass reads these bytes when its turn comes.
    if (m_passPosted) return;
    ScopedBoxDeferral deferral;
    RunPass();
}

void ClientSocket::OnPostedPass() {
    m_passPosted = false;
    ScopedBoxDeferral deferral;
    RunPass();
}

void ClientSocket::PostPass() {
    if (m_passPosted) return;
    m_passPosted = true;
    // Dropped with this object if it is deleted first.
    QMetaObject::invokeMethod(this, &ClientSocket::OnPostedPass, Qt::QueuedConnection);
}

void ClientSocket::RunPass() {
    int handled = 0;
    while (!m_ended && !m_stopping && m_decoder != nullptr) {
        // A request waits for its worker's answer; what follows it waits too.
        if (m_inFlight != nullptr) return;
        if (handled == kMessagesPerPass) {
            PostPass();
            return;
        }
        CNetMessage message;
        std::vector<TraceLine> trace;
        const CNetMessageDecoder::Result result = m_decoder->Next(message, trace);
        if (result == CNetMessageDecoder::Result::NeedMore) {
            // Everything read and decoded: the next bytes bring a notification.
            if (m_socket->bytesAvailable() <= 0) return;
            const QByteArray bytes = m_socket->readAll();
            m_decoder->Append(
                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            continue;
        }
        if (result == CNetMessageDecoder::Result::Broken) {
            End(WithPeer("Ungültige Daten vom Client, Verbindung beendet: " +
                         m_decoder->BrokenReason()),
                kLogFailure);
            return;
        }
        ++handled;
        Log("ClientSocket::OnReceive...", kLogTrace);
        EmitTrace(trace);
        try {
            HandleMessage(message);
        } catch (const CDBException& e) {
            Log("ClientSocket::OnReceive : DB-Exception: \"" + e.m_strStateNativeOrigin + "\" \"" +
                    e.m_strError + "\"",
                kLogFailure);
        } catch (const std::exception& e) {
            Log(std::string("ClientSocket::OnReceive : Exception: ") + e.what(), kLogFailure);
        } catch (...) {
            Log("ClientSocket::OnReceive : Allgemeine Exception", kLogFailure);
        }
    }
}

std::string ClientSocket::DroppedLine(int id) {
    return "Nachricht nicht verschickt, kein Client verbunden! Msg-ID: " + std::to_string(id);
}

void ClientSocket::LogDropped(int id) {
    Log(WithPeer(DroppedLine(id)), kLogFailure);
}

bool ClientSocket::Write(CNetMessage& message) {
    const int id = message.GetId();
    if (m_socket == nullptr) {
        LogDropped(id);
        return false;
    }
    const std::string bytes = EncodeNetMessage(message);
    // Encoding logs; a failing log write may have ended the connection.
    if (m_socket == nullptr || m_socket->state() != QAbstractSocket::ConnectedState) {
        LogDropped(id);
        return false;
    }
    // A peer that has left this much unread stops getting replies: it is
    // not reading, and a peer that reads never gets here, however large
    // one reply is.
    if (m_socket->bytesToWrite() > kMaxPendingOutput) {
        End("Netz: Client " + m_peer + " nimmt keine Daten an, Verbindung beendet", kLogFailure);
        return false;
    }
    const qint64 size = static_cast<qint64>(bytes.size());
    if (m_socket->write(bytes.data(), size) != size) {
        LogDropped(id);
        return false;
    }
    // Hand the bytes to the system now. A connection that fails here is
    // ended (OnError) before flush returns.
    m_socket->flush();
    if (m_ended) {
        LogDropped(id);
        return false;
    }
    return true;
}

void ClientSocket::SendMessage(CNetMessage& message) {
    if (m_ended) {
        LogDropped(message.GetId());
        return;
    }
    // Not prepared yet: nothing to send to.
    if (m_decoder == nullptr) return;
    if (Write(message)) Log("ClientSocket::SendMessage", kLogTrace);
}

}  // namespace ostrel
