// ClientSocket: what each request does, logs and answers.
#include <iterator>
#include <string>

#include "common/net_message.h"
#include "common/trace.h"
#include "server/core/server_core.h"
#include "server/network/client_connections.h"
#include "server/network/client_socket.h"
#include "server/network/login_limiter.h"
#include "server/users/user_manager.h"

namespace ostrel {
namespace {

constexpr std::uint32_t kRequestCheck = CHECK_USERNAME | CHECK_PASSWORD;

// A request that carries credentials: its replies and log lines.
struct CredentialRequest {
    std::int16_t id;
    std::int16_t acceptedId;
    std::int16_t refusedId;
    const char* acceptedLine;  // followed by the user name
    const char* refusedLine;   // followed by the user name and "'"
    bool sent;                 // answered with SendMessage (and its trace line), else written
};

constexpr CredentialRequest kCredentialRequests[] = {
    {NETMSG_WARNINGS_PROTOCOL_REQUEST, NETMSG_WARNINGS_PROTOCOL, NETMSG_WARNINGS_PROTOCOL_DENIED,
     "Netz: Warnungsprotokoll-Anforderung von: ",
     "Netz: Ungültige Warnungsprotokoll-Anforderung von '", false},
    {NETMSG_STORM_WARNING_REQUEST, NETMSG_STORM_WARNING, NETMSG_STORM_WARNING_DENIED,
     "Netz: Remote-Sturm-Warnung ausgelöst von: ",
     "Netz: Ungültiger Versuch eine Remote-Sturm-Warnung auszulösen: '", false},
    {NETMSG_BLACK_ICE_WARNING_REQUEST, NETMSG_BLACK_ICE_WARNING, NETMSG_BLACK_ICE_WARNING_DENIED,
     "Netz: Remote-Glatteis-Warnung ausgelöst von: ",
     "Netz: Ungültiger Versuch eine Remote-Glatteis-Warnung auszulösen: '", false},
    {NETMSG_PASSWORD_CHANGE_REQUEST, NETMSG_PASSWORD_CHANGE_ALLOWED, NETMSG_PASSWORD_CHANGE_DENIED,
     "Netz: Client-Request zum Passwortändern in Ordnung: ",
     "Netz: Client-Request zum Passwortändern ist ungültig: '", true},
    {NETMSG_PASSWORD_CHANGE, NETMSG_PASSWORD_CHANGED, NETMSG_PASSWORD_CHANGE_FAILED,
     "Netz: Remote-Client-Passwortänderung: ",
     "Netz: Remote-Client-Passwortänderung nicht möglich: '", true},
};

const CredentialRequest* FindCredentialRequest(int id) {
    for (const CredentialRequest& request : kCredentialRequests) {
        if (request.id == id) return &request;
    }
    return nullptr;
}

std::string UserNameOf(const CNetMessage& message) {
    const CUserLoginData* login = message.GetLoginData();
    return login != nullptr ? login->GetUserName() : std::string();
}

}  // namespace

void ClientSocket::HandleMessage(CNetMessage& message) {
    switch (message.GetId()) {
        case NETMSG_AUTO_DATA_REQUEST:
            Log("Netz: Automatische Messwert-Anforderung", kLogEvent);
            ReplyCurrentData(message);
            return;
        case NETMSG_MANUAL_DATA_REQUEST:
            Log("Netz: Manuelle Messwert-Anforderung", kLogEvent);
            ReplyCurrentData(message);
            return;
        case NETMSG_HISTORY_REQUEST:
            Log("Netz: Verlaufs-Anforderung", kLogEvent);
            ReplyHistory(message);
            return;
        default:
            break;
    }
    if (FindCredentialRequest(message.GetId()) != nullptr) {
        HandleCredentialRequest(message);
        return;
    }
    Log("Unbekannte Daten!! Msg-ID: " + std::to_string(message.GetId()), kLogFailure);
}

ClientSocket::Verdict ClientSocket::CheckCredentials(const CNetMessage& message) {
    // A locked address is refused at once: its guesses cost no check.
    if (m_limiter.IsLocked(m_peerAddress)) return {};
    const CUserLoginData* login = message.GetLoginData();
    if (login == nullptr) return {};
    if (m_core.CheckUser(login->GetUserName(), login->GetPassword(), kRequestCheck)) {
        m_limiter.RecordSuccess(m_peerAddress, login->GetUserName());
        return {true, std::chrono::seconds{0}};
    }
    return {false, m_limiter.RecordFailure(m_peerAddress, login->GetUserName())};
}

void ClientSocket::HandleCredentialRequest(CNetMessage& message) {
    const CredentialRequest& request = *FindCredentialRequest(message.GetId());
    const std::string user = UserNameOf(message);
    const Verdict verdict = CheckCredentials(message);
    if (!verdict.valid) {
        Log(request.refusedLine + user + "'", kLogFailure);
        if (verdict.lockStarted.count() > 0) {
            Log("Netz: Zu viele Fehlversuche von " + m_peerAddress + ", gesperrt für " +
                    std::to_string(verdict.lockStarted.count()) + " s",
                kLogFailure);
        }
        message.ClearPayload();
        message.SetId(request.refusedId);
    } else {
        Log(request.acceptedLine + user, kLogEvent);
        std::unique_ptr<std::vector<CLogWarningData>> warnings;
        switch (request.id) {
            case NETMSG_WARNINGS_PROTOCOL_REQUEST:
                warnings = m_core.GetWarnings();
                break;
            case NETMSG_STORM_WARNING_REQUEST:
                m_core.AddWarning(Storm, user);
                break;
            case NETMSG_BLACK_ICE_WARNING_REQUEST:
                m_core.AddWarning(BlackIce, user);
                break;
            case NETMSG_PASSWORD_CHANGE: {
                // Only the password changes; the rights are written back as read.
                const int rights = m_core.GetAccessRights(user);
                m_core.ChangeUser(user, message.GetText(), rights);
                break;
            }
            default:
                break;
        }
        message.ClearPayload();
        message.SetId(request.acceptedId);
        // No list (the warnings log cannot be read) goes out as count 0.
        if (warnings != nullptr) message.AddWarnings(*warnings);
    }
    if (request.sent) {
        SendMessage(message);
    } else {
        Write(message);
    }
    // A warning raised by one client is for everyone watching.
    if (verdict.valid && (request.id == NETMSG_STORM_WARNING_REQUEST ||
                          request.id == NETMSG_BLACK_ICE_WARNING_REQUEST)) {
        m_connections.SendToOthers(message, *this);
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

void ClientSocket::ReplyHistory(CNetMessage& message) {
    message.ClearPayload();
    message.SetId(NETMSG_HISTORY);
    // A database error gives no rows: the reply then carries count 0.
    message.SetHistory(m_core.GetHistory());
    if (Write(message)) Log("Verlauf wurde verschickt", kLogTrace);
}

}  // namespace ostrel
