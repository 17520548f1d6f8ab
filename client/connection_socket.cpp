#include "client/connection_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QHostAddress>
#include <QSslConfiguration>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/change_passwd_dlg.h"
#include "client/perolin_dlg.h"
#include "client/warnings_protocol_dlg.h"
#include "common/archive.h"
#include "platform/message_box.h"
#include "platform/qt_tls_fingerprint.h"

namespace ostrel::client {
namespace {
constexpr const char* kUnexpectedError = "Ein unerwarteter Fehler ist aufgetreten!";
constexpr const char* kMissingRights = "Die entsprechenden Rechte fehlen!!";

// Requests that the server answers whatever happens (with the reply or a
// refusal). 520 is not among them: a server of the original protocol
// ignores it.
bool ServerAlwaysAnswers(std::int16_t id) {
    switch (id) {
        case NETMSG_AUTO_DATA_REQUEST:
        case NETMSG_MANUAL_DATA_REQUEST:
        case NETMSG_WARNINGS_PROTOCOL_REQUEST:
        case NETMSG_STORM_WARNING_REQUEST:
        case NETMSG_BLACK_ICE_WARNING_REQUEST:
        case NETMSG_PASSWORD_CHANGE_REQUEST:
        case NETMSG_PASSWORD_CHANGE:
            return true;
        default:
            return false;
    }
}

// Messages that answer one of those requests (1504 and 1505 are also pushed
// unasked).
bool IsReply(std::int16_t id) {
    return (id >= NETMSG_DATA && id <= NETMSG_BLACK_ICE_WARNING_DENIED) ||
           (id >= NETMSG_PASSWORD_CHANGED && id <= NETMSG_NO_DATA);
}

// A box raised by a socket notification or the retry timer: shown once the
// handler has returned. The modal dialogs of the dispatcher run outside any
// deferral, so that their own boxes are shown while they wait for them.
void ShowBox(const std::string& text, MbIcon icon) {
    ScopedBoxDeferral deferral;
    ShowAppMessageBox(text, icon);
}
}  // namespace

ConnectionSocket::ConnectionSocket(QObject* parent) : QObject(parent) {
    // Queued, so that the socket's readyRead emission has ended before a
    // message is handled: a modal dialog opened by the handler then still
    // gets the notifications of bytes that arrive while it is open.
    connect(&m_socket, &QTcpSocket::readyRead, this, &ConnectionSocket::OnReceive,
            Qt::QueuedConnection);
    connect(&m_socket, &QTcpSocket::connected, this, &ConnectionSocket::OnConnected);
    connect(&m_socket, &QSslSocket::encrypted, this, &ConnectionSocket::OnEncrypted);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_state == State::Connecting) {
            OnConnectFailed();
        } else if (m_state == State::Connected) {
            QMetaObject::invokeMethod(this, &ConnectionSocket::OnDisconnected,
                                      Qt::QueuedConnection);
        }
    });
    // Queued behind the last readyRead, so bytes that came before the close
    // are handled first.
    connect(&m_socket, &QTcpSocket::disconnected, this, &ConnectionSocket::OnDisconnected,
            Qt::QueuedConnection);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &ConnectionSocket::StartConnect);
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Connecting) OnConnectFailed();
    });
    m_replyTimer.setSingleShot(true);
    connect(&m_replyTimer, &QTimer::timeout, this, &ConnectionSocket::OnReplyDeadline);
}

ConnectionSocket::~ConnectionSocket() {
    m_socket.disconnect(this);
    m_socket.abort();
}

void ConnectionSocket::Open(std::uint32_t address, std::int32_t port) {
    m_address = address;
    // The port travels as 16 bits, as the socket address holds it.
    m_port = static_cast<std::uint16_t>(port);
    m_opened = true;
    StartConnect();
}

void ConnectionSocket::RetryNow() {
    if (m_opened && m_state == State::Offline) StartConnect();
}

void ConnectionSocket::StartConnect() {
    m_retryTimer.stop();
    StopAwaiting();
    m_decoder.reset();
    m_socket.abort();
    m_state = State::Connecting;
    ++m_connectAttempts;
    m_connectTimer.start(kConnectTimeoutMs);
    // Returns at once; a refusal may be reported from inside this call.
    if (!m_tls) {
        m_socket.connectToHost(QHostAddress(m_address), m_port);
        return;
    }
    // The pin is the identity: no authority and no host name is checked.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_socket.setSslConfiguration(config);
    m_socket.connectToHostEncrypted(QString::fromStdString(HostText()), m_port);
}

void ConnectionSocket::SetTls(bool tls, const std::string& pinnedFingerprint) {
    m_tls = tls;
    m_pin = pinnedFingerprint;
}

std::string ConnectionSocket::HostText() const {
    return QHostAddress(m_address).toString().toStdString();
}

void ConnectionSocket::OnConnected() {
    // With TLS the connection is made once the handshake is done.
    if (m_state != State::Connecting || m_tls) return;
    m_connectTimer.stop();
    GoOnline();
}

void ConnectionSocket::OnEncrypted() {
    if (m_state != State::Connecting || !m_tls) return;
    const std::string seen = TlsFingerprint(m_socket.peerCertificate());
    if (m_pin.empty()) {
        // Asked outside the socket's notification; the connect's time limit
        // does not run while the person reads the box.
        m_connectTimer.stop();
        QMetaObject::invokeMethod(
            this, [this, seen] { AskPin(seen); }, Qt::QueuedConnection);
        return;
    }
    if (seen != m_pin) {
        m_connectTimer.stop();
        m_state = State::Offline;
        m_socket.abort();
        GoOffline("Die Station " + HostText() +
                  " weist sich mit einem anderen Zertifikat aus als dem gespeicherten.\n"
                  "Gespeichert: SHA-256 " +
                  m_pin + "\nJetzt: SHA-256 " + seen +
                  "\nEs wurde nichts gesendet. Wurde das Zertifikat der Station ersetzt, "
                  "wählen Sie „Zertifikat vergessen…“.");
        return;
    }
    m_connectTimer.stop();
    GoOnline();
}

void ConnectionSocket::AskPin(const std::string& fingerprint) {
    if (m_state != State::Connecting) return;
    const MbResult answer = ShowAppMessageBox(
        "Die Station " + HostText() + " weist sich mit diesem Zertifikat aus: SHA-256 " +
            fingerprint + ". Bestätigen Sie nur, wenn Halvane denselben Fingerabdruck zeigt.",
        MbIcon::Question, MbButtons::YesNo);
    // The connection may have gone while the box was up: the next one asks again.
    if (m_state != State::Connecting) return;
    if (answer != MbResult::Yes) {
        Close();
        emit offline();
        return;
    }
    m_pin = fingerprint;
    emit pinned(QString::fromStdString(fingerprint));
    if (m_socket.state() != QAbstractSocket::ConnectedState || !m_socket.isEncrypted()) {
        m_state = State::Offline;
        m_socket.abort();
        GoOffline(kUnexpectedError);
        return;
    }
    GoOnline();
}

void ConnectionSocket::GoOnline() {
    InitCommunication();
    if (m_state != State::Connected) return;
    emit online();
    // Tells the server, once per connection, that this client knows the
    // messages added beside the original ones (it then announces a cut
    // warnings log with a 1521); the 1520 that answers it is shown only by
    // an open chart window.
    CNetMessage history(NETMSG_HISTORY_REQUEST);
    SendMessage(history);
}

void ConnectionSocket::OnConnectFailed() {
    m_connectTimer.stop();
    // Qt makes the socket as part of the connect; running out of sockets or
    // descriptors is the one way that step fails.
    const bool noSocket = m_socket.error() == QAbstractSocket::SocketResourceError;
    m_state = State::Offline;
    m_socket.abort();
    if (noSocket && !m_outageReported) ShowBox("Socket kann nicht erzeugt werden", MbIcon::Error);
    GoOffline("Netzwerkverbindung kann nicht aufgebaut werden");
}

void ConnectionSocket::OnDisconnected() {
    if (m_state == State::Connected) Break();
}

void ConnectionSocket::InitCommunication() {
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        Break();
        return;
    }
    EnableKeepAlive();
    m_decoder = std::make_unique<CNetMessageDecoder>(NetSender::Server);
    m_state = State::Connected;
    m_answered = false;
    m_warningsCut.reset();
    // Bytes that came with the connect are handled from the event loop.
    if (m_socket.bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, &ConnectionSocket::OnReceive, Qt::QueuedConnection);
    }
}

void ConnectionSocket::EnableKeepAlive() {
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // The system's defaults wait two hours before the first probe.
    const auto fd = static_cast<int>(m_socket.socketDescriptor());
    if (fd < 0) return;
    const int idle = kKeepAliveIdleS;
    const int interval = kKeepAliveIntervalS;
    const int probes = kKeepAliveProbes;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

void ConnectionSocket::AwaitReply() {
    ++m_awaitedReplies;
    if (!m_replyTimer.isActive()) m_replyTimer.start(m_replyDeadlineMs);
}

void ConnectionSocket::OnBytesArrived() {
    if (m_awaitedReplies > 0) m_replyTimer.start(m_replyDeadlineMs);
}

void ConnectionSocket::OnReplyArrived() {
    if (m_awaitedReplies > 0) --m_awaitedReplies;
    if (m_awaitedReplies == 0) m_replyTimer.stop();
}

void ConnectionSocket::StopAwaiting() {
    m_awaitedReplies = 0;
    m_replyTimer.stop();
}

void ConnectionSocket::OnReplyDeadline() {
    if (m_state != State::Connected || m_awaitedReplies == 0) return;
    // Bytes that came while this program was busy are an answer still to be read.
    if (m_socket.bytesAvailable() > 0) {
        m_replyTimer.start(m_replyDeadlineMs);
        return;
    }
    // The connection may stand, but the server behind it does not answer.
    Break();
}

bool ConnectionSocket::IsOpen() const {
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool ConnectionSocket::SendMessage(CNetMessage& message) {
    if (m_state != State::Connected) return false;
    std::string bytes;
    try {
        bytes = EncodeNetMessage(message);
    } catch (const std::exception&) {
        Break();
        return false;
    }
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        Break();
        return false;
    }
    const qint64 written = m_socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (written != static_cast<qint64>(bytes.size())) {
        Break();
        return false;
    }
    // Hand the bytes to the system now; a write error there aborts the socket.
    m_socket.flush();
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        Break();
        return false;
    }
    ++m_sentCount;
    if (ServerAlwaysAnswers(message.GetId())) AwaitReply();
    return true;
}

void ConnectionSocket::Close() {
    m_opened = false;
    m_retryTimer.stop();
    m_connectTimer.stop();
    StopAwaiting();
    m_decoder.reset();
    m_state = State::Unconnected;
    m_socket.close();
}

void ConnectionSocket::Break() {
    m_state = State::Offline;
    StopAwaiting();
    m_decoder.reset();
    m_socket.abort();
    GoOffline(kUnexpectedError);
}

void ConnectionSocket::GoOffline(const std::string& box) {
    m_state = State::Offline;
    if (!m_outageReported) {
        m_outageReported = true;
        ShowBox(box, MbIcon::Error);
    }
    emit offline();
    if (!m_opened) return;
    const int delay = m_backoff.NextDelayMs();
    m_retryTimer.start(delay);
    emit retryScheduled(delay);
}

void ConnectionSocket::OnReceive() {
    const QByteArray bytes = m_socket.readAll();
    if (m_state != State::Connected || !m_decoder) return;  // no longer read: dropped
    if (!bytes.isEmpty()) OnBytesArrived();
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
        if (!m_answered) {
            // The server is back for real: the outage is over.
            m_answered = true;
            m_outageReported = false;
            m_backoff.Reset();
            emit answered();
        }
        // Before the handler, which may run a modal dialog for long.
        if (IsReply(message.GetId())) OnReplyArrived();
        Dispatch(message);
    }
}

void ConnectionSocket::Dispatch(CNetMessage& message) {
    switch (message.GetId()) {
        case NETMSG_DATA:
            if (m_owner != nullptr && message.GetMeasuredData() != nullptr) {
                m_owner->UpdateValues(*message.GetMeasuredData());
            }
            if (m_owner != nullptr) {
                m_owner->ShowWarning(-1);
                m_owner->AfterValuesReceived();
            }
            break;
        case NETMSG_DATA_ERROR:
            ShowBox("Fehler bei der Messwertabfrage!!", MbIcon::Error);
            break;
        case NETMSG_WARNINGS_PROTOCOL: {
            // The counts of a 1521 belong to this 1502 only.
            const std::optional<WarningsCutCounts> cut = std::exchange(m_warningsCut, std::nullopt);
            if (m_owner == nullptr) break;
            CWarningsProtocolDlg dialog(m_owner);
            // The dialog takes the received list over: no copy of a long log.
            dialog.SetWarnings(message.TakeWarnings());
            if (cut) dialog.SetCut(*cut);
            m_owner->RunModal(dialog);
            break;
        }
        case NETMSG_WARNINGS_PROTOCOL_CUT:
            if (message.GetWarningsCut() != nullptr) m_warningsCut = *message.GetWarningsCut();
            break;
        case NETMSG_WARNINGS_PROTOCOL_DENIED:
            ShowBox("Ungültige Protokoll-Anfrage!!", MbIcon::Error);
            break;
        case NETMSG_STORM_WARNING:
            if (m_owner != nullptr) m_owner->ShowWarning(Storm);
            break;
        case NETMSG_BLACK_ICE_WARNING:
            if (m_owner != nullptr) m_owner->ShowWarning(BlackIce);
            break;
        case NETMSG_STORM_WARNING_DENIED:
            ShowBox(std::string("Sturm-Warnung konnte nicht ausgelöst werden!!\n") + kMissingRights,
                    MbIcon::Error);
            break;
        case NETMSG_BLACK_ICE_WARNING_DENIED:
            ShowBox(
                std::string("Glatteis-Warnung konnte nicht ausgelöst werden!!\n") + kMissingRights,
                MbIcon::Error);
            break;
        case NETMSG_PASSWORD_CHANGED:
            ShowBox("Remote-Passwortänderung erfolgreich durchgeführt!!", MbIcon::Information);
            break;
        case NETMSG_PASSWORD_CHANGE_FAILED:
            ShowBox("Remote-Passwortänderung ist fehlgeschlagen!!", MbIcon::Error);
            break;
        case NETMSG_PASSWORD_CHANGE_ALLOWED:
            OnPasswordChangeAllowed();
            break;
        case NETMSG_PASSWORD_CHANGE_DENIED:
            ShowBox("Request zur Remote-Passwortänderung ist fehlgeschlagen!!", MbIcon::Error);
            break;
        case NETMSG_NO_DATA:
            if (m_owner != nullptr) m_owner->ShowNoData();
            break;
        case NETMSG_HISTORY:
            if (m_owner != nullptr && message.GetHistory() != nullptr) {
                m_owner->ShowHistory(*message.GetHistory());
            }
            break;
        default:
            ShowBox("Unknown Net-Message (Net-ID: " + std::to_string(message.GetId()) + ")",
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
