#include "server/network/client_socket.h"

#include <unistd.h>

#include <QByteArray>
#include <QTcpSocket>
#include <cstdio>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "common/net_message.h"
#include "common/net_message_decoder.h"
#include "common/trace.h"
#include "platform/database.h"
#include "server/core/server_core.h"
#include "server/users/user_manager.h"

namespace ostrel {
namespace {

constexpr std::uint32_t kRequestCheck = CHECK_USERNAME | CHECK_PASSWORD;

std::string UserNameOf(const CNetMessage& message) {
    const CUserLoginData* login = message.GetLoginData();
    return login != nullptr ? login->GetUserName() : std::string();
}

std::string WithId(const char* format, int id) {
    char text[96];
    std::snprintf(text, sizeof text, format, id);
    return text;
}

}  // namespace

ClientSocket::ClientSocket(CServerCore& core, QObject* parent) : QObject(parent), m_core(core) {}

ClientSocket::~ClientSocket() {
    // The socket goes with this object as its child; it must not call back
    // into a half-destroyed ClientSocket.
    if (m_socket != nullptr) m_socket->disconnect(this);
}

void ClientSocket::Log(const std::string& message, int priority) {
    m_core.Log(message, priority);
}

bool ClientSocket::Accept(qintptr descriptor) {
    if (m_socket != nullptr) {
        ::close(static_cast<int>(descriptor));
        return false;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        delete socket;
        return false;
    }
    // Replies are small and each is complete when written: send at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket = socket;
    ++m_generation;
    m_clientGone = false;
    return true;
}

void ClientSocket::InitCommunication() {
    Log("ClientSocket::InitCommunication", kLogTrace);
    if (m_socket == nullptr) {
        Log("ClientSocket::InitCommunication : Allgemeine Exception", kLogSetup);
        return;
    }
    m_decoder = std::make_unique<CNetMessageDecoder>();
    connect(m_socket, &QTcpSocket::readyRead, this, &ClientSocket::OnReceive);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &ClientSocket::OnError);
    connect(m_socket, &QTcpSocket::disconnected, this, &ClientSocket::OnDisconnected);
}

bool ClientSocket::IsConnected() const {
    return m_socket != nullptr;
}

void ClientSocket::Release(const std::string& logLine, int priority) {
    if (m_socket == nullptr) return;
    QTcpSocket* socket = std::exchange(m_socket, nullptr);
    ++m_generation;
    m_clientGone = true;
    m_decoder.reset();
    socket->disconnect(this);
    socket->abort();
    // Qt may still be inside this socket's own code (a notification or a
    // flush that failed), so it is freed once control is back in the loop.
    socket->deleteLater();
    Log(logLine, priority);
    emit ConnectionEnded();
}

void ClientSocket::OnError(QAbstractSocket::SocketError error) {
    if (m_socket == nullptr) return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        Release("Client hat die Verbindung beendet", kLogEvent);
    } else {
        Release("Client-Verbindung abgebrochen: " + m_socket->errorString().toStdString(),
                kLogFailure);
    }
}

void ClientSocket::OnDisconnected() {
    Release("Client hat die Verbindung beendet", kLogEvent);
}

void ClientSocket::OnReceive() {
    if (m_socket == nullptr || m_decoder == nullptr) return;
    const std::uint64_t generation = m_generation;
    const QByteArray bytes = m_socket->readAll();
    m_decoder->Append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));

    // A handler may end the connection (a write that fails) or, through a
    // nested event loop (a message box), even see a new one accepted: stop
    // as soon as the connection these bytes came from is no longer held.
    while (generation == m_generation) {
        CNetMessage message;
        std::vector<TraceLine> trace;
        const CNetMessageDecoder::Result result = m_decoder->Next(message, trace);
        if (result == CNetMessageDecoder::Result::NeedMore) return;
        if (result == CNetMessageDecoder::Result::Broken) {
            Release("Ungültige Daten vom Client, Verbindung beendet: " + m_decoder->BrokenReason(),
                    kLogFailure);
            return;
        }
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

bool ClientSocket::CheckCredentials(const CNetMessage& message) {
    const CUserLoginData* login = message.GetLoginData();
    if (login == nullptr) return false;
    return m_core.CheckUser(login->GetUserName(), login->GetPassword(), kRequestCheck);
}

void ClientSocket::HandleMessage(CNetMessage& message) {
    const std::string user = UserNameOf(message);
    switch (message.GetId()) {
        case NETMSG_AUTO_DATA_REQUEST:
            Log("Netz: Automatische Messwert-Anforderung", kLogEvent);
            ReplyCurrentData(message);
            break;
        case NETMSG_MANUAL_DATA_REQUEST:
            Log("Netz: Manuelle Messwert-Anforderung", kLogEvent);
            ReplyCurrentData(message);
            break;
        case NETMSG_WARNINGS_PROTOCOL_REQUEST:
            if (CheckCredentials(message)) {
                Log("Netz: Warnungsprotokoll-Anforderung von: " + user, kLogEvent);
                message.ClearPayload();
                message.SetId(NETMSG_WARNINGS_PROTOCOL);
                // No list (the warnings log cannot be read) goes out as count 0.
                if (auto warnings = m_core.GetWarnings()) message.AddWarnings(*warnings);
            } else {
                Log("Netz: Ungültige Warnungsprotokoll-Anforderung von '" + user + "'",
                    kLogFailure);
                message.ClearPayload();
                message.SetId(NETMSG_WARNINGS_PROTOCOL_DENIED);
            }
            Write(message);
            break;
        case NETMSG_STORM_WARNING_REQUEST:
            if (CheckCredentials(message)) {
                Log("Netz: Remote-Sturm-Warnung ausgelöst von: " + user, kLogEvent);
                m_core.AddWarning(2, user);
                message.ClearPayload();
                message.SetId(NETMSG_STORM_WARNING);
            } else {
                Log("Netz: Ungültiger Versuch eine Remote-Sturm-Warnung auszulösen: '" + user + "'",
                    kLogFailure);
                message.ClearPayload();
                message.SetId(NETMSG_STORM_WARNING_DENIED);
            }
            Write(message);
            break;
        case NETMSG_BLACK_ICE_WARNING_REQUEST:
            if (CheckCredentials(message)) {
                Log("Netz: Remote-Glatteis-Warnung ausgelöst von: " + user, kLogEvent);
                m_core.AddWarning(1, user);
                message.ClearPayload();
                message.SetId(NETMSG_BLACK_ICE_WARNING);
            } else {
                Log("Netz: Ungültiger Versuch eine Remote-Glatteis-Warnung auszulösen: '" + user +
                        "'",
                    kLogFailure);
                message.ClearPayload();
                message.SetId(NETMSG_BLACK_ICE_WARNING_DENIED);
            }
            Write(message);
            break;
        case NETMSG_PASSWORD_CHANGE_REQUEST:
            if (CheckCredentials(message)) {
                Log("Netz: Client-Request zum Passwortändern in Ordnung: " + user, kLogEvent);
                message.ClearPayload();
                message.SetId(NETMSG_PASSWORD_CHANGE_ALLOWED);
            } else {
                Log("Netz: Client-Request zum Passwortändern ist ungültig: '" + user + "'",
                    kLogFailure);
                message.ClearPayload();
                message.SetId(NETMSG_PASSWORD_CHANGE_DENIED);
            }
            SendMessage(message);
            break;
        case NETMSG_PASSWORD_CHANGE:
            if (CheckCredentials(message)) {
                Log("Netz: Remote-Client-Passwortänderung: " + user, kLogEvent);
                // Only the password changes; the rights are written back as read.
                const int rights = m_core.GetAccessRights(user);
                m_core.ChangeUser(user, message.GetText(), rights);
                message.ClearPayload();
                message.SetId(NETMSG_PASSWORD_CHANGED);
            } else {
                Log("Netz: Remote-Client-Passwortänderung nicht möglich: '" + user + "'",
                    kLogFailure);
                message.ClearPayload();
                message.SetId(NETMSG_PASSWORD_CHANGE_FAILED);
            }
            SendMessage(message);
            break;
        default:
            Log(WithId("Unbekannte Daten!! Msg-ID: %d", message.GetId()), kLogFailure);
            break;
    }
}

void ClientSocket::ReplyCurrentData(CNetMessage& message) {
    message.ClearPayload();
    std::unique_ptr<CMeasuredData> data = m_core.GetCurrentData();
    if (data != nullptr) {
        message.SetId(NETMSG_DATA);
        message.SetMeasuredData(*data);
        if (Write(message)) Log("Daten wurden verschickt", kLogTrace);
    } else {
        message.SetId(NETMSG_NO_DATA);
        if (Write(message)) Log("Keine Daten zum Verschicken, NoData-Msg verschickt", kLogTrace);
    }
}

void ClientSocket::LogDropped(int id) {
    Log(WithId("Nachricht nicht verschickt, kein Client verbunden! Msg-ID: %d", id), kLogFailure);
}

bool ClientSocket::Write(CNetMessage& message) {
    const int id = message.GetId();
    if (m_socket == nullptr) {
        LogDropped(id);
        return false;
    }
    const std::string bytes = EncodeNetMessage(message);
    // Encoding logs; the connection may have ended meanwhile (nested loop).
    if (m_socket == nullptr || m_socket->state() != QAbstractSocket::ConnectedState) {
        LogDropped(id);
        return false;
    }
    const std::uint64_t generation = m_generation;
    const qint64 size = static_cast<qint64>(bytes.size());
    if (m_socket->write(bytes.data(), size) != size) {
        LogDropped(id);
        return false;
    }
    // Hand the bytes to the system now. A connection that fails here is
    // released (OnError) before flush returns.
    m_socket->flush();
    if (generation != m_generation) {
        LogDropped(id);
        return false;
    }
    return true;
}

void ClientSocket::SendMessage(CNetMessage& message) {
    if (m_socket == nullptr || m_decoder == nullptr) {
        // Before the first client nothing happens; once one has gone, the
        // message that cannot reach it is noted.
        if (m_clientGone) LogDropped(message.GetId());
        return;
    }
    if (Write(message)) Log("ClientSocket::SendMessage", kLogTrace);
}

}  // namespace ostrel
