#include "client/connection_socket.h"

#include <QHostAddress>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "client/change_passwd_dlg.h"
#include "client/perolin_dlg.h"
#include "client/warnings_protocol_dlg.h"
#include "common/archive.h"
#include "platform/message_box.h"

namespace ostrel::client {
namespace {
constexpr const char* kUnexpectedError = "Ein unerwarteter Fehler ist aufgetreten!";
constexpr const char* kMissingRights = "Die entsprechenden Rechte fehlen!!";
}  // namespace

ConnectionSocket::ConnectionSocket(QObject* parent) : QObject(parent) {
    // Queued, so that the socket's readyRead emission has ended before a
    // message is handled: a modal dialog opened by the handler then still
    // gets the notifications of bytes that arrive while it is open.
    connect(&m_socket, &QTcpSocket::readyRead, this, &ConnectionSocket::OnReceive,
            Qt::QueuedConnection);
}

ConnectionSocket::~ConnectionSocket() {
    m_socket.abort();
}

bool ConnectionSocket::Connect(std::uint32_t address, std::int32_t port) {
    // The port travels as 16 bits, as the socket address holds it.
    m_socket.connectToHost(QHostAddress(address), static_cast<quint16>(port));
    if (m_socket.state() == QAbstractSocket::ConnectedState ||
        m_socket.waitForConnected(kConnectTimeoutMs)) {
        return true;
    }
    // Qt makes the socket as part of the connect; running out of sockets or
    // descriptors is the one way that step fails.
    if (m_socket.error() == QAbstractSocket::SocketResourceError) {
        ShowAppMessageBox("Socket kann nicht erzeugt werden", MbIcon::Error);
    }
    m_socket.abort();
    ShowAppMessageBox("Netzwerkverbindung kann nicht aufgebaut werden", MbIcon::Error);
    return false;
}

void ConnectionSocket::InitCommunication() {
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        m_state = State::Broken;
        ShowAppMessageBox(kUnexpectedError, MbIcon::Error);
        return;
    }
    m_decoder = std::make_unique<CNetMessageDecoder>();
    m_state = State::Connected;
    // Bytes that came with the connect are handled from the event loop.
    if (m_socket.bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, &ConnectionSocket::OnReceive, Qt::QueuedConnection);
    }
}

bool ConnectionSocket::IsOpen() const {
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void ConnectionSocket::SendMessage(CNetMessage& message) {
    if (m_state != State::Connected) return;
    std::string bytes;
    try {
        bytes = EncodeNetMessage(message);
    } catch (const std::exception&) {
        Break();
        return;
    }
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        Break();
        return;
    }
    const qint64 written = m_socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (written != static_cast<qint64>(bytes.size())) {
        Break();
        return;
    }
    // Hand the bytes to the system now; a write error there aborts the socket.
    m_socket.flush();
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        Break();
        return;
    }
    ++m_sentCount;
}

void ConnectionSocket::Close() {
    m_decoder.reset();
    if (m_state == State::Connected) m_state = State::Unconnected;
    m_socket.close();
}

void ConnectionSocket::Break() {
    m_state = State::Broken;
    m_decoder.reset();
    ShowAppMessageBox(kUnexpectedError, MbIcon::Error);
}

void ConnectionSocket::OnReceive() {
    const QByteArray bytes = m_socket.readAll();
    if (m_state != State::Connected || !m_decoder) return;  // no longer read: dropped
    m_decoder->Append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // Every complete message, in order. A handler may run a nested event
    // loop (a modal dialog) in which this is entered again for later bytes;
    // the decoder is asked afresh each time, so each message is handled once.
    while (m_state == State::Connected && m_decoder) {
        CNetMessage message;
        std::vector<TraceLine> trace;
        const CNetMessageDecoder::Result result = m_decoder->Next(message, trace);
        if (result == CNetMessageDecoder::Result::NeedMore) return;
        if (result == CNetMessageDecoder::Result::Broken) {
            Break();
            return;
        }
        Dispatch(message);
    }
}

void ConnectionSocket::Dispatch(CNetMessage& message) {
    switch (message.GetId()) {
        case NETMSG_DATA:
            if (m_owner != nullptr && message.GetMeasuredData() != nullptr) {
                m_owner->UpdateValues(*message.GetMeasuredData());
            }
            if (m_owner != nullptr) m_owner->ShowWarning(-1);
            break;
        case NETMSG_DATA_ERROR:
            ShowAppMessageBox("Fehler bei der Messwertabfrage!!", MbIcon::Error);
            break;
        case NETMSG_WARNINGS_PROTOCOL: {
            if (m_owner == nullptr) break;
            CWarningsProtocolDlg dialog(m_owner);
            if (message.GetWarnings() != nullptr) dialog.SetWarnings(*message.GetWarnings());
            m_owner->RunModal(dialog);
            break;
        }
        case NETMSG_WARNINGS_PROTOCOL_DENIED:
            ShowAppMessageBox("Ungültige Protokoll-Anfrage!!", MbIcon::Error);
            break;
        case NETMSG_STORM_WARNING:
            if (m_owner != nullptr) m_owner->ShowWarning(Storm);
            break;
        case NETMSG_BLACK_ICE_WARNING:
            if (m_owner != nullptr) m_owner->ShowWarning(BlackIce);
            break;
        case NETMSG_STORM_WARNING_DENIED:
            ShowAppMessageBox(
                std::string("Sturm-Warnung konnte nicht ausgelöst werden!!\n") + kMissingRights,
                MbIcon::Error);
            break;
        case NETMSG_BLACK_ICE_WARNING_DENIED:
            ShowAppMessageBox(
                std::string("Glatteis-Warnung konnte nicht ausgelöst werden!!\n") + kMissingRights,
                MbIcon::Error);
            break;
        case NETMSG_PASSWORD_CHANGED:
            ShowAppMessageBox("Remote-Passwortänderung erfolgreich durchgeführt!!",
                              MbIcon::Information);
            break;
        case NETMSG_PASSWORD_CHANGE_FAILED:
            ShowAppMessageBox("Remote-Passwortänderung ist fehlgeschlagen!!", MbIcon::Error);
            break;
        case NETMSG_PASSWORD_CHANGE_ALLOWED:
            OnPasswordChangeAllowed();
            break;
        case NETMSG_PASSWORD_CHANGE_DENIED:
            ShowAppMessageBox("Request zur Remote-Passwortänderung ist fehlgeschlagen!!",
                              MbIcon::Error);
            break;
        case NETMSG_NO_DATA:
            if (m_owner != nullptr) m_owner->ShowNoData();
            break;
        default:
            ShowAppMessageBox(
                "Unknown Net-Message (Net-ID: " + std::to_string(message.GetId()) + ")",
                MbIcon::Error);
            break;
    }
}

void ConnectionSocket::OnPasswordChangeAllowed() {
    if (m_owner == nullptr) return;
    CChangePasswdDlg dialog(m_owner);
    if (m_owner->RunModal(dialog) != QDialog::Accepted) return;
    CNetMessage change(NETMSG_PASSWORD_CHANGE);
    change.SetLoginData(m_owner->GetLoginData());
    change.SetText(dialog.GetPassword());
    SendMessage(change);
}

}  // namespace ostrel::client
