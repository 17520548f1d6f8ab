/*
 * Most operations here come as two overloads: one blocks its caller, the other takes a Reply and
 * has the worker run the blocking one through AskWorker. The blocking bodies nest OnWorker, which
 * picks the thread, around Gated, which applies the retry rule, around FindUser, which leaves the
 * shared record set on the row to read or change. Client requests go through ClientRequest
 * instead, and m_requests decides whether the worker, the deadline or a drop gives the answer. The
 * connection, the record set and the retry state have no lock here, so once the worker runs they
 * may be touched only there.
 */
#include "server/users/user_manager.h"

#include <QThread>
#include <QTimer>

#include "server/users/password_hash.h"

namespace ostrel {

CUserManager::CUserManager(IServerContext& context) : m_context(context) {}

// A destructor is noexcept by default, so an exception leaving CloseUserDB would end the process.
CUserManager::~CUserManager() {
    try {
        CloseUserDB();
    } catch (...) {
        // Closing never reports anything at the end of the run.
    }
}

// On the worker itself f runs directly, because queueing it and waiting would make the worker wait
// for itself. That is the usual case for the Reply overloads, whose jobs call the blocking
// overloads. Callers may capture by reference, since this does not return before f is done.
template <class F>
auto CUserManager::OnWorker(F&& f) -> decltype(f()) {
    if (!m_worker.IsStarted() || m_worker.IsWorkerThread()) return f();
    m_workerContext.Refresh();
    // A destructor does the draining so that it happens on an exception too. Other threads may
    // call OnWorker, hence the thread test.
    struct DrainAfter {
        CMainThreadQueue& queue;
        ~DrainAfter() {
            if (QThread::currentThread() == queue.thread()) queue.Drain();
        }
    } drainAfter{m_replies};
    return m_worker.Call(std::forward<F>(f));
}

// Only a CDBException closes the gate. Others, such as CUserRequestRefused, pass through and leave
// m_retry and m_lastFailure as they were.
template <class F>
auto CUserManager::Gated(F&& f) -> decltype(f()) {
    // Thrown outside the try block, so a call refused here does not count as a new failure and
    // does not lengthen the wait.
    if (m_lastFailure && !m_retry.Due()) throw *m_lastFailure;
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            m_retry.Succeeded();
            m_lastFailure.reset();
        } else {
            auto result = f();
            m_retry.Succeeded();
            m_lastFailure.reset();
            return result;
        }
    } catch (const CDBException& e) {
        // A row that another program deleted meanwhile is no failure of the
        // database: the next operation needs no wait.
        if (e.m_strStateNativeOrigin == CDBException::NoRowsAffected().m_strStateNativeOrigin) {
            throw;
        }
        m_retry.Failed();
        m_lastFailure = e;
        throw;
    }
}

// ---------------------------------------------------------------- UI thread

void CUserManager::OpenUserDB() {
    // The job below reads the connect string from m_workerContext, so the refresh has to come
    // first.
    m_workerContext.Refresh();
    if (!m_worker.IsStarted()) m_worker.Start({});
    m_worker.Call([this] {
        if (m_pUserTab || m_db.IsOpen()) CloseOnWorker();
        // Made now rather than at the first check of an unknown name, which
        // would otherwise take longer than the others.
        DummyPasswordHash();
        // Opening does not go through Gated. Without this reset, a failure from before a reopening
        // could still be thrown at the first operation after it.
        m_retry.Succeeded();
        m_lastFailure.reset();
        m_db.OpenEx(m_workerContext.GetDBConnectStrings().userDB);
        m_pUserTab = std::make_unique<CUserTab>(&m_db);
        // If this throws, m_pUserTab stays set but closed, and Ready tries to open it again later.
        // If OpenEx throws, m_pUserTab stays null and Ready answers false.
        m_pUserTab->Open();
    });
}

void CUserManager::CloseUserDB() {
    // Jobs already posted for these requests still run, but RunNextRequest then finds nothing to
    // take. A request that is running goes on, and Finish or BeginCommit tells it that it was
    // dropped.
    for (const CUserRequestQueue::RequestPtr& dropped : m_requests.DropAll()) {
        dropped->answerNotDone(
            std::make_exception_ptr(CUserRequestRefused(CUserRequestRefused::Reason::Closed)));
    }
    if (!m_worker.IsStarted()) {
        CloseOnWorker();
        return;
    }
    m_worker.Stop(CDatabaseWorker::kStopBound, [this] { CloseOnWorker(); });
    // Delivers what the worker left behind and the Closed answers from above, so done callbacks
    // can run before this function returns. Call it on the thread of m_replies.
    m_replies.Drain();
}

// The record set was built on the address of m_db, so it is closed and released before the
// connection. With m_pUserTab null, Ready answers false from then on.
void CUserManager::CloseOnWorker() {
    if (m_pUserTab) {
        if (m_pUserTab->IsOpen()) m_pUserTab->Close();
        m_pUserTab.reset();
    }
    m_db.Close();
}

void CUserManager::SetRetryInterval(std::chrono::milliseconds interval) {
    OnWorker([this, interval] { m_retry.SetInterval(interval); });
}

// The queue is drained after a time-out as well, so false does not mean that no answer was
// delivered.
bool CUserManager::WaitIdle(std::chrono::milliseconds timeout) {
    const bool idle = m_worker.WaitIdle(timeout);
    m_replies.Drain();
    return idle;
}

// The strings are captured by value because the caller has returned by the time the job runs. The
// call inside the job picks the blocking overload, which finds itself on the worker and runs at
// once.
void CUserManager::CheckUser(const std::string& userName, const std::string& password,
                             std::uint32_t checkFlags, QObject* context,
                             std::chrono::milliseconds deadline, Reply<bool> done) {
    AskWorker<bool>(
        m_worker, m_replies, context, deadline,
        [this, userName, password, checkFlags] {
            return CheckUser(userName, password, checkFlags);
        },
        std::move(done));
}

void CUserManager::GetAccessRights(const std::string& userName, QObject* context,
                                   std::chrono::milliseconds deadline, Reply<int> done) {
    AskWorker<int>(
        m_worker, m_replies, context, deadline,
        [this, userName] { return GetAccessRights(userName); }, std::move(done));
}

void CUserManager::AddUser(const std::string& userName, const std::string& password,
                           int accessRights, QObject* context, std::chrono::milliseconds deadline,
                           Reply<Done> done) {
    AskWorker<Done>(
        m_worker, m_replies, context, deadline,
        [this, userName, password, accessRights] {
            // The operation returns nothing, but an Answer needs a value to show success, so Done
            // stands in for it.
            AddUser(userName, password, accessRights);
            return Done{};
        },
        std::move(done));
}

void CUserManager::DeleteUser(const std::string& userName, QObject* context,
                              std::chrono::milliseconds deadline, Reply<Done> done) {
    m_workerContext.Refresh();  // the login that may not be deleted
    AskWorker<Done>(
        m_worker, m_replies, context, deadline,
        [this, userName] {
            DeleteUser(userName);
            return Done{};
        },
        std::move(done));
}

void CUserManager::ChangeUser(const std::string& userName,
                              const std::optional<std::string>& password, int accessRights,
                              QObject* context, std::chrono::milliseconds deadline,
                              Reply<Done> done) {
    AskWorker<Done>(
        m_worker, m_replies, context, deadline,
        [this, userName, password, accessRights] {
            ChangeUser(userName, password, accessRights);
            return Done{};
        },
        std::move(done));
}

// Several parties may end a request: the worker, the timer, a drop, a close or a newer request
// that pushes it out. Whoever gets it out of m_requests answers it, which keeps the ticket to one
// answer.
template <class R, class Work>
void CUserManager::ClientRequest(const std::string& address, QObject* asker,
                                 std::chrono::milliseconds deadline, Reply<R> done, Work work) {
    // The time given is zero because the deadline is kept by the timer at the end, which asks
    // m_requests first. A plain time-out of the reply could report failure while a password change
    // is being committed.
    const std::uint64_t ticket =
        m_replies.Expect<R>(asker, std::chrono::milliseconds(0), std::move(done));
    auto request = std::make_shared<CUserRequestQueue::Request>(address, asker);
    // Every answer is handed over through the queue, so that none runs
    // inside the call that asked.
    request->answerNotDone = [this, ticket](std::exception_ptr why) {
        Answer<R> answer;
        answer.error = std::move(why);
        m_replies.Fulfil<R>(ticket, std::move(answer));
    };
    // The request comes in as an argument. A captured shared pointer to it would form a cycle, and
    // the request would never be freed.
    request->run = [this, ticket, work = std::move(work)](CUserRequestQueue::Request& self) {
        Answer<R> answer;
        try {
            answer.value = work(self);
        } catch (...) {
            answer.error = std::current_exception();
        }
        // False means that the request was dropped or expired while it ran and has its answer
        // already, so this one is discarded.
        if (m_requests.Finish(self)) m_replies.Fulfil<R>(ticket, std::move(answer));
    };
    CUserRequestQueue::RequestPtr pushedOut;
    // Tested before Add, so that no request waits in the queue for a worker that will not take it.
    if (!m_worker.IsRunning()) {
        request->answerNotDone(
            std::make_exception_ptr(CUserRequestRefused(CUserRequestRefused::Reason::Closed)));
        return;
    }
    if (!m_requests.Add(request, pushedOut)) {
        request->answerNotDone(
            std::make_exception_ptr(CUserRequestRefused(CUserRequestRefused::Reason::Crowded)));
        return;
    }
    if (pushedOut) {
        pushedOut->answerNotDone(
            std::make_exception_ptr(CUserRequestRefused(CUserRequestRefused::Reason::Crowded)));
    }
    m_workerContext.Refresh();
    // The job names no request; Take chooses when the job runs. Jobs can outnumber requests: if a
    // fourth request pushes out one of three waiting, four jobs serve three requests and one finds
    // nothing.
    m_worker.Post([this] { RunNextRequest(); });
    // A deadline of zero or less means no time limit.
    if (deadline.count() <= 0) return;
    // Past its deadline the request is answered with the time-out and never
    // runs (or never commits), unless its commit has begun.
    QTimer::singleShot(deadline, &m_replies,
                       [this, weak = std::weak_ptr<CUserRequestQueue::Request>(request)] {
                           // The weak pointer keeps the timer from holding an answered request,
                           // and the password in its work, until the deadline.
                           const CUserRequestQueue::RequestPtr expired = weak.lock();
                           if (expired && m_requests.Drop(*expired)) {
                               expired->answerNotDone(std::make_exception_ptr(WorkerTimeout()));
                           }
                       });
}

void CUserManager::ClientCheck(const std::string& address, const std::string& userName,
                               const std::string& password, QObject* asker,
                               std::chrono::milliseconds deadline, Reply<bool> done) {
    // Rights are not asked for, so a user whose rights are 0 passes with the right password.
    ClientRequest<bool>(address, asker, deadline, std::move(done),
                        [this, userName, password](CUserRequestQueue::Request&) {
                            return CheckUser(userName, password, CHECK_USERNAME | CHECK_PASSWORD);
                        });
}

void CUserManager::ClientChangePassword(const std::string& address, const std::string& userName,
                                        const std::string& password, QObject* asker,
                                        std::chrono::milliseconds deadline, Reply<Done> done) {
    ClientRequest<Done>(address, asker, deadline, std::move(done),
                        [this, userName, password](CUserRequestQueue::Request& request) {
                            if (!ChangePasswordFor(request, userName, password)) {
                                // Whoever dropped the request has answered it, so Finish discards
                                // this error. It is thrown so that no Done is reported for a
                                // change that was rolled back.
                                throw CUserRequestRefused(CUserRequestRefused::Reason::Dropped);
                            }
                            return Done{};
                        });
}

// A check that is already running is not interrupted: it runs to its end on the worker and its
// answer is discarded.
void CUserManager::DropRequests(QObject* asker) {
    for (const CUserRequestQueue::RequestPtr& dropped : m_requests.DropFor(asker)) {
        dropped->answerNotDone(
            std::make_exception_ptr(CUserRequestRefused(CUserRequestRefused::Reason::Dropped)));
    }
}

// The worker fills a vector of its own and list is touched only in the reply. list is held by
// reference, so it must live until done has run or context is gone. After an error it gets no
// rows.
void CUserManager::FillUserList(IUserList& list, QObject* context,
                                std::chrono::milliseconds deadline, Reply<Done> done) {
    struct Collected : IUserList {
        void AddUserRow(const std::string& userName, const std::string& storedPassword) override {
            rows.push_back({userName, storedPassword});
        }
        std::vector<UserRow> rows;
    };
    AskWorker<std::vector<UserRow>>(
        m_worker, m_replies, context, deadline,
        [this] {
            Collected collected;
            FillUserList(collected);
            return std::move(collected.rows);
        },
        [&list, done = std::move(done)](Answer<std::vector<UserRow>> answer) {
            Answer<Done> filled;
            if (answer.Ok()) {
                for (const UserRow& row : *answer.value) {
                    list.AddUserRow(row.userName, row.storedPassword);
                }
                filled.value = Done{};
            } else {
                filled.error = answer.error;
            }
            done(std::move(filled));
        });
}

// -------------------------------------------------------------- user worker

bool CUserManager::Ready() {
    if (!m_pUserTab) return false;
    // A set whose reopening failed is tried again now.
    if (!m_pUserTab->IsOpen()) m_pUserTab->Open();
    return true;
}

// On true the record set stays on the row, and callers use its fields directly. On false it is at
// the end and the fields must not be used. AddUser permits equal names; the later row is not found
// until the first is deleted.
bool CUserManager::FindUser(const std::string& userName) {
    m_pUserTab->MoveFirst();
    while (!m_pUserTab->IsEOF()) {
        if (m_pUserTab->m_UserName == userName) return true;
        m_pUserTab->MoveNext();
    }
    return false;
}

bool CUserManager::CheckUser(const std::string& userName, const std::string& password,
                             std::uint32_t checkFlags) {
    return OnWorker([&] {
        return Gated([&] {
            if (!Ready()) return false;
            // For example, CHECK_USERNAME | CHECK_PASSWORD is 0xA0000000. Its AND with
            // CHECK_PASSWORD is 0x20000000, so the password is checked; with CHECK_ADMINRIGHTS it
            // is 0, so rightsMet is true whatever the row holds.
            const bool checkPassword = (checkFlags & CHECK_PASSWORD) != 0;
            // A check with a password always costs one verification, so that a
            // refusal takes as long for an unknown name as for a wrong password.
            if (!FindUser(userName)) {
                if (checkPassword) SpendPasswordCheck(password);
                return false;
            }
            const bool rightsMet =
                !(checkFlags & CHECK_ADMINRIGHTS) || m_pUserTab->m_AccessRights != 0;
            // Worked out even when rightsMet is false. Joining both tests in one condition would
            // skip the verification and make a refusal for missing rights quicker than one for a
            // wrong password.
            const bool passwordMet =
                !checkPassword || VerifyPassword(m_pUserTab->m_Password, password);
            return rightsMet && passwordMet;
        });
    });
}

int CUserManager::GetAccessRights(const std::string& userName) {
    return OnWorker([&] {
        return Gated([&] {
            // 0 can mean no table, no such user or a user without rights; callers cannot tell
            // these apart.
            if (!Ready() || !FindUser(userName)) return 0;
            return static_cast<int>(m_pUserTab->m_AccessRights);
        });
    });
}

void CUserManager::AddUser(const std::string& userName, const std::string& password,
                           int accessRights) {
    OnWorker([&] {
        Gated([&] {
            if (!Ready()) return;
            // Hashed before AddNew, so that a failure in hashing does not leave the record set in
            // the middle of an addition.
            const std::string hash = HashPassword(password);
            m_pUserTab->AddNew();
            m_pUserTab->m_UserName = userName;
            m_pUserTab->m_Password = hash;
            m_pUserTab->m_AccessRights = accessRights;
            m_pUserTab->Update();
            m_workerContext.Log("Neuer Benutzer hinzugefügt: " + userName, kLogEvent);
        });
    });
}

void CUserManager::DeleteUser(const std::string& userName) {
    OnWorker([&] {
        Gated([&] {
            if (!Ready()) return;
            // The refusal is a plain return, so the Reply overload answers Done although the row
            // is still there.
            if (userName == "Admin" || userName == m_workerContext.GetLoginUserName()) return;
            // Gated lets this exception through without starting a wait.
            if (!FindUser(userName)) throw CDBException::NoRowsAffected();
            m_pUserTab->Delete();
            // Moves off the deleted row, so that the record set does not stay positioned on it.
            m_pUserTab->MoveFirst();
            m_workerContext.Log("Benutzer gelöscht: " + userName, kLogEvent);
        });
    });
}

void CUserManager::ChangeUser(const std::string& userName,
                              const std::optional<std::string>& password, int accessRights) {
    OnWorker([&] {
        Gated([&] {
            if (!Ready()) return;
            if (!FindUser(userName)) throw CDBException::NoRowsAffected();
            // A plain password still in the table is hashed even when it is kept.
            std::string stored = m_pUserTab->m_Password;
            // An empty string is a new password like any other; only std::nullopt keeps the old
            // one. If the row holds plain "abc" and nothing is given, the hash of "abc" is stored
            // and the user's password goes on working.
            if (password) {
                stored = HashPassword(*password);
            } else if (!IsPasswordHash(stored)) {
                stored = HashPassword(stored);
            }
            m_pUserTab->Edit();
            m_pUserTab->m_Password = stored;
            // Written on every change, so a caller that only wants a new password must pass the
            // present rights.
            m_pUserTab->m_AccessRights = accessRights;
            m_pUserTab->Update();
            m_workerContext.Log("Benutzer geändert: " + userName, kLogEvent);
        });
    });
}

void CUserManager::RunNextRequest() {
    // This pointer keeps the request alive while it runs, even if the queue lets go of it
    // meanwhile.
    const CUserRequestQueue::RequestPtr request = m_requests.Take();
    if (request) request->run(*request);
}

// There is no OnWorker here because this is reached only from a request's run, on the worker.
bool CUserManager::ChangePasswordFor(CUserRequestQueue::Request& request,
                                     const std::string& userName, const std::string& password) {
    return Gated([&] {
        // Thrown rather than returned as false, because false tells the caller that the request
        // was dropped.
        if (!Ready()) throw CUserRequestRefused(CUserRequestRefused::Reason::Closed);
        // Hashed before the transaction, which then holds the row only briefly.
        const std::string hash = HashPassword(password);
        m_db.BeginTrans();
        try {
            if (!FindUser(userName)) throw CDBException::NoRowsAffected();
            // Only the password changes; the rights stay as stored.
            m_pUserTab->Edit();
            m_pUserTab->m_Password = hash;
            m_pUserTab->Update();
            // The point of no return. A drop or time-out before it wins, and the update is rolled
            // back; after it they can no longer take the request, and the asker gets the real
            // outcome.
            if (!m_requests.BeginCommit(request)) {
                m_db.Rollback();
                return false;
            }
            m_db.CommitTrans();
        } catch (...) {
            m_db.Rollback();
            throw;
        }
        // Logged outside the try block, so that an error here cannot lead to a rollback of a
        // transaction that is already committed.
        m_workerContext.Log("Benutzer geändert: " + userName, kLogEvent);
        return true;
    });
}

void CUserManager::FillUserList(IUserList& list) {
    OnWorker([&] {
        Gated([&] {
            if (!m_pUserTab) return;
            // Closing and opening again reads the table afresh, including rows that other programs
            // changed. If Open fails, the set stays closed and Ready opens it at the next
            // operation.
            if (m_pUserTab->IsOpen()) m_pUserTab->Close();
            m_pUserTab->Open();
            for (m_pUserTab->MoveFirst(); !m_pUserTab->IsEOF(); m_pUserTab->MoveNext()) {
                // Runs on the worker even when another thread asked, so a list passed to this
                // overload must not touch widgets.
                list.AddUserRow(m_pUserTab->m_UserName, m_pUserTab->m_Password);
            }
        });
    });
}

}  // namespace ostrel
