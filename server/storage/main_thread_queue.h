// CMainThreadQueue: hands calls from a database worker to the thread that
// owns the queue (the UI thread of the window; the main thread of the
// service), where they run one after the other, in the order posted, from
// the event loop. A worker posts through it the lines it logs and the
// answers to what it was asked, so that both reach the window and the asker
// on the UI thread, in the worker's order.
//
// Answers: Expect registers, on the owner's thread, the callback for the
// answer to one request, tied to a context object (the connection or dialog
// that asked). It runs at most once, on the owner's thread: with the
// worker's answer (Fulfil, from the worker), or with a time-out error when
// the deadline passes first; never once the context object is destroyed. An
// answer that comes too late is dropped. AskWorker puts the two together.
//
// Calls run under a ScopedBoxDeferral: a box that one raises is shown after
// it, one box per kind at a time. Drain runs what has arrived at once (tests,
// shut-down). After Close, posted calls are dropped and no answer runs.
//
// Ownership: owns the calls until they have run (a call posted after Close is
// destroyed on the posting thread). Thread-safety: Post and Fulfil from any
// thread; everything else on the owner's thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <any>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/database.h"
#include "server/storage/database_worker.h"

namespace ostrel {

// The outcome of work done on a worker: its value, or what it threw (a
// CDBException for a database error; the time-out error when the worker did
// not answer within the deadline).
template <class R>
struct Answer {
    std::optional<R> value;
    std::exception_ptr error;

    bool Ok() const { return value.has_value(); }
    // The value; rethrows the error.
    R& Get() {
        if (error) std::rethrow_exception(error);
        return *value;
    }
};

// The value of work that returns nothing.
struct Done {};

// How long the UI thread waits for a worker's answer to a request before it
// takes it as a database error: the statement time-out of the database layer
// and a second for the rest. A PostgreSQL backend stopped with SIGSTOP
// enforces no time-out of its own, and TCP keepalive does not notice it (its
// host still answers), so this deadline is what bounds such a wait.
inline constexpr std::chrono::milliseconds kWorkerAnswerDeadline =
    CDatabase::kStatementTimeout + std::chrono::seconds(1);

// What a request gets whose worker did not answer within its deadline (the
// state of an ODBC time-out).
CDBException WorkerTimeout();
bool IsWorkerTimeout(const CDBException& e);

class CMainThreadQueue : public QObject {
    Q_OBJECT
public:
    explicit CMainThreadQueue(QObject* parent = nullptr);
    ~CMainThreadQueue() override;
    CMainThreadQueue(const CMainThreadQueue&) = delete;
    CMainThreadQueue& operator=(const CMainThreadQueue&) = delete;

    // Any thread: call runs on the owner's thread after the calls posted
    // before it; dropped after Close.
    void Post(std::function<void()> call);
    // Runs the calls that have arrived, in order.
    void Drain();
    // Whether calls wait to run.
    bool HasCalls();
    // Drops what waits and what comes; no answer runs any more.
    void Close();

    // Registers done for the answer with this ticket (see above); a deadline
    // of zero or less waits for the answer however long it takes.
    template <class R>
    std::uint64_t Expect(QObject* context, std::chrono::milliseconds deadline,
                         std::function<void(Answer<R>)> done);
    // Any thread: hands the answer to the callback registered for ticket.
    template <class R>
    void Fulfil(std::uint64_t ticket, Answer<R> answer) {
        Post([this, ticket, answer = std::move(answer)]() mutable {
            Deliver(ticket, std::any(std::move(answer)));
        });
    }

private:
    struct Expected {
        QPointer<QObject> context;
        std::function<void(std::any&)> deliver;
        std::function<void()> expire;
    };
    void Deliver(std::uint64_t ticket, std::any answer);
    void Expire(std::uint64_t ticket);
    // Runs call on the owner's thread once deadline has passed (unless this
    // queue is gone by then).
    void AfterDeadline(std::chrono::milliseconds deadline, std::function<void()> call);

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
    bool m_scheduled = false;
    bool m_closed = false;
    // Owner's thread only.
    std::unordered_map<std::uint64_t, Expected> m_expected;
    std::uint64_t m_lastTicket = 0;
};

template <class R>
std::uint64_t CMainThreadQueue::Expect(QObject* context, std::chrono::milliseconds deadline,
                                       std::function<void(Answer<R>)> done) {
    const std::uint64_t ticket = ++m_lastTicket;
    auto shared = std::make_shared<std::function<void(Answer<R>)>>(std::move(done));
    Expected expected;
    expected.context = context;
    expected.deliver = [shared](std::any& answer) {
        (*shared)(std::move(std::any_cast<Answer<R>&>(answer)));
    };
    expected.expire = [shared] {
        Answer<R> timedOut;
        timedOut.error = std::make_exception_ptr(WorkerTimeout());
        (*shared)(std::move(timedOut));
    };
    m_expected.emplace(ticket, std::move(expected));
    if (deadline.count() > 0) {
        AfterDeadline(deadline, [this, ticket] { Expire(ticket); });
    }
    return ticket;
}

// Runs work() on worker (after what was posted before it) and hands its
// answer to done on queue's thread, tied to context, within deadline (see
// Expect). The work must not touch UI objects. Without a running worker
// (before its manager opened, after it closed: no database is open) the work
// runs at once on the calling thread; the answer still comes from the queue.
template <class R, class Work>
void AskWorker(CDatabaseWorker& worker, CMainThreadQueue& queue, QObject* context,
               std::chrono::milliseconds deadline, Work work,
               std::function<void(Answer<R>)> done) {
    const std::uint64_t ticket = queue.Expect<R>(context, deadline, std::move(done));
    auto job = [&queue, ticket, work = std::move(work)]() mutable {
        Answer<R> answer;
        try {
            answer.value = work();
        } catch (...) {
            answer.error = std::current_exception();
        }
        queue.Fulfil<R>(ticket, std::move(answer));
    };
    if (worker.IsRunning()) {
        worker.Post(std::move(job));
    } else {
        job();
    }
}

}  // namespace ostrel
