// ClientSocket: what each request does, logs and answers.
#include <algorithm>
#include <iterator>
#include <string>

#include "common/net_message.h"
#include "common/trace.h"
#include "server/network/client_connections.h"
#include "server/network/client_services.h"
#include "server/network/client_socket.h"
#include "server/network/login_limiter.h"
#include "server/users/user_manager.h"

namespace ostrel {
namespace {

// A request that carries credentials: its replies and log lines.
struct CredentialRequest {
    std::int16_t id;
    std::int16_t acceptedId;
    std::int16_t refusedId;
    const char* acceptedLine;  // followed by the user name
    const char* refusedLine;   // followed by the user name and "'"
    bool sent;                 // answered with SendMessage (and its trace line), else written
};

// The first match counts, so an id may stand here only once. An id in neither this table nor the
// switch of HandleMessage is logged there as unknown and gets no reply. A new entry that needs
// work beyond a plain reply also needs a case in OnChecked.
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

// Returns null for an id outside the table, which is how HandleMessage tells unknown ids from
// credential requests. The pointer refers to static data and outlives the message.
const CredentialRequest* FindCredentialRequest(int id) {
    for (const CredentialRequest& request : kCredentialRequests) {
        if (request.id == id) return &request;
    }
    return nullptr;
}

// The id must come from the table, since the result is dereferenced unchecked. Callers pass
// InFlight's id, which HandleCredentialRequest took from a table entry.
const CredentialRequest& RequestOf(std::int16_t id) {
    return *FindCredentialRequest(id);
}

std::string UserNameOf(const CNetMessage& message) {
    const CUserLoginData* login = message.GetLoginData();
    return login != nullptr ? login->GetUserName() : std::string();
}

}  // namespace

// The request is counted before its id is looked at, so unknown ids count too. Value and history
// requests are answered before this returns; a credential request normally only starts a worker
// check here, and its reply follows from a callback.
void ClientSocket::HandleMessage(CNetMessage& message) {
    m_connections.CountRequest();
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
            // This client knows the messages added beside the original ones.
            m_knowsAddedMessages = true;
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

// One deadline covers the whole request, so a second step gets only what the check left over: if
// the check used 800 ms of, say, 2000 ms, the next call gets 1200 ms. m_inFlight must be set.
std::chrono::milliseconds ClientSocket::TimeLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_inFlight->deadline - std::chrono::steady_clock::now());
    // Already past: the answer is due at once.
    return std::max(left, std::chrono::milliseconds(1));
}

void ClientSocket::HandleCredentialRequest(CNetMessage& message) {
    const CredentialRequest& request = *FindCredentialRequest(message.GetId());
    const CUserLoginData* login = message.GetLoginData();
    const bool hasLogin = login != nullptr;
    // Password and user are copied out before the message is moved into the flight below. login
    // was obtained from that message, so after the move only hasLogin is consulted.
    const std::string password = hasLogin ? login->GetPassword() : std::string();
    std::string user = UserNameOf(message);
    // The flight must exist before ClientCheck is called: TimeLeft reads its deadline, its user is
    // passed on, and Continue drops an answer that finds no flight.
    m_inFlight.reset(new InFlight{request.id, std::move(message), std::move(user),
                                  std::chrono::steady_clock::now() + kWorkerAnswerDeadline});
    // A locked address is refused at once: its guesses cost no check.
    if (!hasLogin || m_limiter.IsLocked(m_peerAddress)) {
        // Releases the flight on leaving this block, also when Refuse throws. Refuse works on the
        // message inside the flight, so the release has to come after it.
        struct Answered {
            std::unique_ptr<InFlight>& flight;
            ~Answered() { flight.reset(); }
        } answered{m_inFlight};
        // Zero means that no lock starts with this refusal, so LogLock adds no line. The attempt
        // is not recorded as a failure either.
        Refuse(m_inFlight->message, std::chrono::seconds{0});
        return;
    }
    m_core.GetUserManager().ClientCheck(
        m_peerAddress, m_inFlight->user, password, this, TimeLeft(),
        [this](Answer<bool> answer) { OnChecked(std::move(answer)); });
}

void ClientSocket::DeleteWhenDone() {
    m_deleteWhenDone = true;
    if (m_inFlight == nullptr) deleteLater();
}

// Common frame for worker answers: runs work, logs what it throws, then either keeps the flight
// for a second answer or releases it and turns to the next requests. Work signals a pending second
// step by leaving answered false.
void ClientSocket::Continue(const std::function<void()>& work) {
    if (m_inFlight == nullptr) return;
    try {
        // Nothing more is done for a connection that has ended.
        if (!m_ended) work();
    } catch (const CDBException& e) {
        LogDatabaseError(e);
    } catch (const std::exception& e) {
        Log(std::string("ClientSocket::OnReceive : Exception: ") + e.what(), kLogFailure);
    } catch (...) {
        Log("ClientSocket::OnReceive : Allgemeine Exception", kLogFailure);
    }
    // Waiting for the next answer of the same request?
    if (m_inFlight != nullptr && !m_inFlight->answered) return;
    m_inFlight.reset();
    if (m_deleteWhenDone) {
        deleteLater();
        return;
    }
    // The requests that arrived behind it.
    if (!m_ended && !m_passPosted) RunPass();
}

// Get either yields the verdict or throws. A wrong password, a timeout and a crowded refusal are
// recorded with the limiter as failures; other database errors and refusals are not.
void ClientSocket::OnChecked(Answer<bool> answer) {
    Continue([&] {
        bool valid = false;
        try {
            valid = answer.Get();
        } catch (const CUserRequestRefused& e) {
            NotDone(e, true);
            return;
        } catch (const CDBException& e) {
            // A check that did not come in time counts as a failed guess, so
            // that a flood whose checks expire is locked out all the same.
            if (IsWorkerTimeout(e)) {
                LogDatabaseError(e);
                // SendRefusal rather than Refuse, because no verdict was reached and Refuse would
                // log the credentials as invalid. A lock that starts here is still logged.
                SendRefusal(m_limiter.RecordFailure(m_peerAddress, m_inFlight->user));
                return;
            }
            DatabaseFailed(e);
            return;
        }
        InFlight& flight = *m_inFlight;
        if (!valid) {
            Refuse(flight.message, m_limiter.RecordFailure(m_peerAddress, flight.user));
            return;
        }
        m_limiter.RecordSuccess(m_peerAddress, flight.user);
        Log(RequestOf(flight.id).acceptedLine + flight.user, kLogEvent);
        // The cases that return have started a second worker step, whose callback sends the reply.
        // The others break and are accepted right away; a password change request needs nothing
        // beyond the check and takes the default.
        switch (RequestOf(flight.id).id) {
            case NETMSG_WARNINGS_PROTOCOL_REQUEST:
                flight.answered = false;
                m_core.GetLogManager().GetWarnings(
                    this, TimeLeft(), [this](Answer<std::shared_ptr<WarningList>> warnings) {
                        OnWarnings(std::move(warnings));
                    });
                return;
            case NETMSG_STORM_WARNING_REQUEST:
                // The outcome of storing is not looked at: the client gets its acceptance and the
                // others get the warning even if the entry cannot be written.
                m_core.GetLogManager().AddWarning(Storm, flight.user);
                break;
            case NETMSG_BLACK_ICE_WARNING_REQUEST:
                m_core.GetLogManager().AddWarning(BlackIce, flight.user);
                break;
            case NETMSG_PASSWORD_CHANGE:
                flight.answered = false;
                m_core.GetUserManager().ClientChangePassword(
                    m_peerAddress, flight.user, flight.message.GetText(), this, TimeLeft(),
                    [this](Answer<Done> changed) { OnPasswordChanged(std::move(changed)); });
                return;
            default:
                break;
        }
        Accept(flight.message, nullptr);
    });
}

void ClientSocket::OnWarnings(Answer<std::shared_ptr<WarningList>> answer) {
    Continue([&] {
        // Set before anything here can return or throw, so that Continue releases the flight on
        // each way out of this lambda.
        m_inFlight->answered = true;
        std::shared_ptr<WarningList> warnings;
        try {
            warnings = answer.Get();
        } catch (const CDBException& e) {
            // Not read in time: the reply carries no entries.
            LogDatabaseError(e);
        }
        if (warnings != nullptr && warnings->IsCut()) {
            const WarningsCutCounts counts{static_cast<std::uint32_t>(warnings->entries.size()),
                                           static_cast<std::uint32_t>(warnings->total)};
            // An original client would take the counts for a reply of its own.
            if (m_knowsAddedMessages) {
                // The counts go out ahead of the list. If they cannot be written, the list is not
                // tried and the cut is not logged.
                CNetMessage cut(NETMSG_WARNINGS_PROTOCOL_CUT);
                cut.SetWarningsCut(counts);
                if (!Write(cut)) return;
            }
            Log("Warnungsprotokoll gekürzt: " + std::to_string(counts.sent) + " von " +
                    std::to_string(counts.total) + " Einträgen verschickt",
                kLogEvent);
        }
        // No list (the warnings log cannot be read) goes out as count 0.
        Accept(m_inFlight->message, warnings != nullptr ? &warnings->entries : nullptr);
    });
}

// OnChecked has already logged the accepted line, so a failure here shows in the log as that line
// followed by an error line, while the client gets the refused id.
void ClientSocket::OnPasswordChanged(Answer<Done> answer) {
    Continue([&] {
        m_inFlight->answered = true;
        try {
            answer.Get();
        } catch (const CUserRequestRefused& e) {
            // Not stored. The check had passed: this is no failed guess.
            NotDone(e, false);
            return;
        } catch (const CDBException& e) {
            DatabaseFailed(e);
            return;
        }
        // Committed: only now is the change confirmed.
        Accept(m_inFlight->message, nullptr);
    });
}

void ClientSocket::LogDatabaseError(const CDBException& e) {
    Log("ClientSocket::OnReceive : DB-Exception: \"" + e.m_strStateNativeOrigin + "\" \"" +
            e.m_strError + "\"",
        kLogFailure);
}

void ClientSocket::DatabaseFailed(const CDBException& e) {
    // Not a failed guess: the limiter does not count it.
    LogDatabaseError(e);
    SendRefusal(std::chrono::seconds{0});
}

// Only a crowded refusal of a check (isGuess true) is recorded as a failure and answered through
// Refuse. A crowded password change and refusals for other reasons end in the plain refusal below,
// which starts no lock.
void ClientSocket::NotDone(const CUserRequestRefused& e, bool isGuess) {
    if (e.GetReason() == CUserRequestRefused::Reason::Crowded) {
        Log("Netz: Zu viele offene Anfragen von " + m_peerAddress +
                ", Anfrage ohne Prüfung abgewiesen",
            kLogFailure);
        // Counted: a flood locks itself out.
        if (isGuess) {
            Refuse(m_inFlight->message, m_limiter.RecordFailure(m_peerAddress, m_inFlight->user));
            return;
        }
    } else {
        Log(std::string("Netz: Anfrage abgewiesen: ") + e.what(), kLogFailure);
    }
    SendRefusal(std::chrono::seconds{0});
}

// Like Refuse but without the refused line, for cases whose reason is already logged. The
// request's own message becomes the reply, and clearing its payload drops the login and leaves the
// bare id.
void ClientSocket::SendRefusal(std::chrono::seconds lockStarted) {
    LogLock(lockStarted);
    InFlight& flight = *m_inFlight;
    flight.message.ClearPayload();
    flight.message.SetId(RequestOf(flight.id).refusedId);
    if (RequestOf(flight.id).sent) {
        SendMessage(flight.message);
    } else {
        Write(flight.message);
    }
}

void ClientSocket::LogLock(std::chrono::seconds lockStarted) {
    if (lockStarted.count() > 0) {
        Log("Netz: Zu viele Fehlversuche von " + m_peerAddress + ", gesperrt für " +
                std::to_string(lockStarted.count()) + " s",
            kLogFailure);
    }
}

// message is the one inside the flight and its id is overwritten below, so the table is looked up
// by flight.id, which keeps the id of the request.
void ClientSocket::Refuse(CNetMessage& message, std::chrono::seconds lockStarted) {
    const InFlight& flight = *m_inFlight;
    Log(RequestOf(flight.id).refusedLine + flight.user + "'", kLogFailure);
    LogLock(lockStarted);
    message.ClearPayload();
    message.SetId(RequestOf(flight.id).refusedId);
    if (RequestOf(flight.id).sent) {
        SendMessage(message);
    } else {
        Write(message);
    }
}

// Clearing the login and text first matters beyond this client: for the two warnings the same
// message object is afterwards sent to the other clients as well.
void ClientSocket::Accept(CNetMessage& message, const std::vector<CLogWarningData>* warnings) {
    const CredentialRequest& request = RequestOf(m_inFlight->id);
    message.ClearPayload();
    message.SetId(request.acceptedId);
    if (warnings != nullptr) message.AddWarnings(*warnings);
    if (request.sent) {
        SendMessage(message);
    } else {
        Write(message);
    }
    // A warning raised by one client is for everyone watching.
    if (request.id == NETMSG_STORM_WARNING_REQUEST ||
        request.id == NETMSG_BLACK_ICE_WARNING_REQUEST) {
        m_connections.SendToOthers(message, *this);
    }
}

// The request's message is reused as the reply. Null data gives the bare no-data id, and the trace
// line is written only after a successful write.
void ClientSocket::ReplyCurrentData(CNetMessage& message) {
    message.ClearPayload();
    std::unique_ptr<CMeasuredData> data = m_core.GetMeasuredDataManager().GetCurrentData();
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
    message.SetHistory(m_core.GetMeasuredDataManager().GetHistory());
    if (Write(message)) Log("Verlauf wurde verschickt", kLogTrace);
}

}  // namespace ostrel
