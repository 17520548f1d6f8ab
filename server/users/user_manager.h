// Floor 5 of server/: users. May include server/settings, context, storage and
// measurement.
//
// CUserManager: the server's users in [User] of the user database. It owns
// the connection and one CUserTab over the table from OpenUserDB until
// CloseUserDB, and answers every question about users: the credential check
// (CheckUser with the CHECK_ flags), a user's rights, adding, changing,
// deleting and listing users. The database is used only by the manager's
// own worker thread (CDatabaseWorker, "user worker"); the password checks
// (Argon2id) run there too.
//
// UI thread: every operation is asked of the worker and answered on the UI
// thread (CMainThreadQueue): the answer reaches done, tied to a context
// object (the connection or dialog that asked), or a time-out error when the
// worker did not answer within the deadline (a late answer is dropped), and
// nothing when the context is gone. A database error reaches done as the
// CDBException (Answer::Get rethrows it). Lines that the worker logs reach
// the log before the answer of the request that logged them.
//
// User worker: the operations below, one at a time in the order asked.
// Every lookup acts on the first record, in table order, whose [UserName]
// equals the given name byte for byte (case-sensitive, no trimming). New
// passwords are stored as Argon2id hashes (password_hash.h); a plain
// password left in an older table is still accepted and is hashed when the
// record is next changed. A check with CHECK_PASSWORD costs one password
// verification whether the name exists or not (password_hash.h), so its
// time does not tell which names exist. Reads and writes go through a retry
// gate: after a database error the next operation within the retry interval
// fails at once with the same CDBException, so a database held elsewhere
// costs one busy time-out per interval, not one per request. A record set
// that is not open (its reopening failed) is opened again by the next
// operation. Before OpenUserDB and after CloseUserDB every operation does
// nothing and answers false/0. Database errors escape as CDBException.
// Client requests (ClientCheck, ClientChangePassword) take their turn in a
// queue of their own, bounded per address, and expire (see there).
// Called on another thread once the worker runs, an operation runs on the
// worker and blocks the caller until done (start-up, tests, tools).
//
// Logs through the context it borrows (which must outlive it). Owns the
// connection, the set and the worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/database.h"
#include "server/context/server_context.h"
#include "server/storage/database_worker.h"
#include "server/storage/main_thread_queue.h"
#include "server/storage/retry_gate.h"
#include "server/storage/worker_context.h"
#include "server/users/user_list.h"
#include "server/users/user_request_queue.h"
#include "server/users/user_tab.h"

class QObject;

namespace ostrel {

// CheckUser flags. The name is always compared, whether or not CHECK_USERNAME
// is set; CHECK_ADMINRIGHTS needs non-zero [AccessRights]; CHECK_PASSWORD
// needs the password to match the stored one.
inline constexpr std::uint32_t CHECK_USERNAME = 0x80000000u;
inline constexpr std::uint32_t CHECK_ADMINRIGHTS = 0x40000000u;
inline constexpr std::uint32_t CHECK_PASSWORD = 0x20000000u;

class CUserManager {
public:
    // After a database error the next operation waits this long (doubling
    // while errors go on, up to a minute, CRetryGate).
    static constexpr std::chrono::milliseconds kRetryInterval = CDatabase::kReconnectInterval;

    explicit CUserManager(IServerContext& context);
    virtual ~CUserManager();
    CUserManager(const CUserManager&) = delete;
    CUserManager& operator=(const CUserManager&) = delete;

    // ---- UI thread

    // Starts the worker and opens, on it, the connection named by the
    // context's user-database connect string and the record set over [User];
    // blocks until that is done (start-up, before any window).
    // CDBException escapes.
    void OpenUserDB();
    // Drops the client requests that wait or run (answered Closed; a change
    // that commits is let finish), lets the worker finish what it was asked
    // (within CDatabaseWorker::kStopBound), then closes the set and the
    // connection.
    void CloseUserDB();
    // CloseUserDB ran out of time: the worker still waits for the database,
    // and this manager must not be destroyed.
    bool LeftBehind() const { return m_worker.LeftBehind(); }
    // The login or the settings of the context changed.
    void ContextChanged() { m_workerContext.Refresh(); }

    template <class R>
    using Reply = std::function<void(Answer<R>)>;
    void CheckUser(const std::string& userName, const std::string& password,
                   std::uint32_t checkFlags, QObject* context, std::chrono::milliseconds deadline,
                   Reply<bool> done);
    void GetAccessRights(const std::string& userName, QObject* context,
                         std::chrono::milliseconds deadline, Reply<int> done);
    void AddUser(const std::string& userName, const std::string& password, int accessRights,
                 QObject* context, std::chrono::milliseconds deadline, Reply<Done> done);
    void DeleteUser(const std::string& userName, QObject* context,
                    std::chrono::milliseconds deadline, Reply<Done> done);
    void ChangeUser(const std::string& userName, const std::optional<std::string>& password,
                    int accessRights, QObject* context, std::chrono::milliseconds deadline,
                    Reply<Done> done);

    // Requests of client connections, keyed by the peer's address. They wait
    // in a bounded, fair queue (CUserRequestQueue) and expire. done gets the
    // answer; or CUserRequestRefused: Crowded at once when the queue has no
    // place for the request (nothing is checked), Closed when the database
    // is closed; or the time-out error when deadline passes first. A request
    // that expired, or that its asker dropped (DropRequests), never runs;
    // a password change never commits then. A password change whose commit
    // has begun is answered with its outcome, however late.
    void ClientCheck(const std::string& address, const std::string& userName,
                     const std::string& password, QObject* asker,
                     std::chrono::milliseconds deadline, Reply<bool> done);
    // Replaces the password of the first record with the name and keeps its
    // rights, in one transaction; "Benutzer geändert: <name>" once committed.
    void ClientChangePassword(const std::string& address, const std::string& userName,
                              const std::string& password, QObject* asker,
                              std::chrono::milliseconds deadline, Reply<Done> done);
    // The asker stops waiting (its connection ended): its requests never
    // run, and its done gets CUserRequestRefused (Dropped) unless the asker
    // is destroyed by then.
    void DropRequests(QObject* asker);
    // Client requests waiting for the worker (not counting the running one).
    std::size_t WaitingRequests() const { return m_requests.WaitingCount(); }
    // FillUserList on the worker; the rows reach list on the UI thread, then
    // done runs.
    void FillUserList(IUserList& list, QObject* context, std::chrono::milliseconds deadline,
                      Reply<Done> done);

    // For tests: the retry interval.
    void SetRetryInterval(std::chrono::milliseconds interval);
    // Runs answered on the worker after the jobs posted before it: a cheap
    // sign that the worker still takes jobs (the service's watchdog). Any
    // thread; answered must be safe to run on the worker.
    void Probe(std::function<void()> answered) { m_worker.Post(std::move(answered)); }
    // For tests: waits until the worker has nothing to do and what it handed
    // back has run; false when timeout passed first.
    bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // ---- User worker (see above for other threads)

    bool CheckUser(const std::string& userName, const std::string& password,
                   std::uint32_t checkFlags);
    // [AccessRights] of the first record with the name; 0 when there is none.
    int GetAccessRights(const std::string& userName);
    // Appends a record; no duplicate test. Logs "Neuer Benutzer hinzugefügt: <name>".
    void AddUser(const std::string& userName, const std::string& password, int accessRights);
    // Deletes the first record with the name and logs "Benutzer gelöscht: <name>";
    // silently refuses "Admin" (exactly) and the user logged in to the server.
    // No record with the name (another program deleted it meanwhile):
    // CDBException::NoRowsAffected, as the record set reports a Delete whose
    // row is gone.
    void DeleteUser(const std::string& userName);
    // Sets the password (std::nullopt keeps the stored one) and the rights of
    // the first record with the name; never renames. Logs "Benutzer geändert: <name>".
    // No record with the name: the same CDBException as DeleteUser.
    void ChangeUser(const std::string& userName, const std::optional<std::string>& password,
                    int accessRights);
    // Re-opens the record set and adds one row per record, in table order.
    void FillUserList(IUserList& list);

private:
    struct UserRow {
        std::string userName;
        std::string storedPassword;
    };

    // Runs f on the worker: directly there (or before the worker runs),
    // else blocking the caller; lines the worker logged meanwhile are
    // logged before this returns to the UI thread.
    template <class F>
    auto OnWorker(F&& f) -> decltype(f());
    // Runs an operation through the retry gate (worker).
    template <class F>
    auto Gated(F&& f) -> decltype(f());
    // Whether there is a table to work on; opens the record set again when
    // it is not open (worker).
    bool Ready();
    // Scans from the first record; true when positioned on the first record
    // whose name equals userName.
    bool FindUser(const std::string& userName);
    void CloseOnWorker();
    // Queues a client request whose work (worker) returns R.
    template <class R, class Work>
    void ClientRequest(const std::string& address, QObject* asker,
                       std::chrono::milliseconds deadline, Reply<R> done, Work work);
    // Worker: runs the next client request in turn.
    void RunNextRequest();
    // Worker: the password change of a client request; false when the
    // request was dropped before its commit (nothing stored).
    bool ChangePasswordFor(CUserRequestQueue::Request& request, const std::string& userName,
                           const std::string& password);

    IServerContext& m_context;
    CMainThreadQueue m_replies;
    CWorkerContext m_workerContext{m_context, m_replies};
    // User worker (the owner's thread before OpenUserDB).
    CDatabase m_db;
    std::unique_ptr<CUserTab> m_pUserTab;
    CRetryGate m_retry{kRetryInterval};
    std::optional<CDBException> m_lastFailure;
    CUserRequestQueue m_requests;
    // Last: stopped first, before what it uses goes.
    CDatabaseWorker m_worker{"user worker"};
};

}  // namespace ostrel
