/*
 * Runs a thread that alternates between a manager's pending work and a queue of posted jobs. Owner
 * and thread meet in one Shared block, whose changing state is guarded by its mutex; the mutex is
 * released while a callback runs. Post and Wake alter that state and signal wakeUp. Run signals
 * changed when it runs out of jobs or ends, which is what WaitIdle and Stop wait for.
 */
#include "server/storage/database_worker.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include "platform/message_box.h"
#include "server/context/server_context.h"
#include "server/storage/stderr_log.h"

namespace ostrel {

struct CDatabaseWorker::Shared {
    // Set before the thread exists and not changed afterwards, so it is read without the lock.
    std::string name;
    std::mutex mutex;
    std::condition_variable wakeUp;   // jobs, a wake, a stop
    std::condition_variable changed;  // idle or ended, for the waiting owner
    std::deque<Job> jobs;
    PendingWork pending;
    Job finalWork;
    std::optional<Clock::time_point> due;  // when the pending work wants to run
    Clock::time_point stopDeadline = Clock::time_point::max();
    std::thread::id workerId;
    bool woken = false;
    bool busy = false;
    bool stopping = false;
    bool ended = false;

    // Call both with the mutex held. Without pending work a Wake makes nothing due, and work that
    // asked for a time 20 ms ahead still counts as idle until then.
    bool DueNow() const { return pending && (woken || (due && Clock::now() >= *due)); }
    bool Idle() const { return jobs.empty() && !busy && !DueNow(); }
};

namespace {

// Jobs do not throw; should one, the thread goes on and says so on stderr.
template <class F>
void Guarded(const std::string& name, F&& f) {
    // An exception that left the thread function would end the process through std::terminate.
    try {
        f();
    } catch (const std::exception& e) {
        StderrLog(name + ": " + e.what(), kLogFailure);
    } catch (...) {
        StderrLog(name + ": unknown exception", kLogFailure);
    }
}

}  // namespace

CDatabaseWorker::CDatabaseWorker(std::string name) : m_shared(std::make_shared<Shared>()) {
    m_shared->name = std::move(name);
}

CDatabaseWorker::~CDatabaseWorker() {
    if (!m_stopped) Stop(kStopBound);
    // After a Stop that timed out the thread is still joinable, and destroying a joinable
    // std::thread terminates the process; this join has no time limit.
    if (m_thread.joinable()) m_thread.join();
}

void CDatabaseWorker::Start(PendingWork pendingWork) {
    // Running, or left behind by a Stop that ran out of time.
    if (m_thread.joinable()) return;
    {
        std::lock_guard lock(m_shared->mutex);
        // The job queue is left alone, so jobs posted before Start run after the first turn.
        m_shared->pending = std::move(pendingWork);
        m_shared->woken = true;  // a first turn for what may already wait
        m_shared->due.reset();
        m_shared->stopping = false;
        m_shared->ended = false;
        m_shared->stopDeadline = Clock::time_point::max();
    }
    m_stopped = false;
    m_thread = std::thread(&CDatabaseWorker::Run, m_shared);
}

bool CDatabaseWorker::IsWorkerThread() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->workerId == std::this_thread::get_id();
}

bool CDatabaseWorker::Post(Job job) {
    {
        std::lock_guard lock(m_shared->mutex);
        // Checked under the lock that Run holds when it leaves its loop, which it does only with
        // stopping set and no jobs left; a job accepted for a started thread is therefore run.
        if (m_shared->stopping) return false;
        m_shared->jobs.push_back(std::move(job));
    }
    m_shared->wakeUp.notify_one();
    return true;
}

CDBException CDatabaseWorker::Stopped() {
    return CDBException("The database worker has stopped.", "State:08003,Native:0,Origin:");
}

void CDatabaseWorker::Wake() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->woken = true;
    }
    m_shared->wakeUp.notify_one();
}

void CDatabaseWorker::Run(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    {
        // The thread's name shows in debuggers and top (15 characters at most).
        const std::string name = s.name.substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());
    }
    ScopedBoxDeferral deferral;
    std::unique_lock lock(s.mutex);
    s.workerId = std::this_thread::get_id();
    for (;;) {
        // The pending work first (at its start: opening the database), then
        // one job; so neither waits long behind the other.
        if (!s.stopping && s.DueNow()) {
            // Cleared before the call, so a Wake that arrives during it brings another turn.
            s.woken = false;
            s.due.reset();
            s.busy = true;
            lock.unlock();
            std::optional<Clock::time_point> due;
            Guarded(s.name, [&] { due = s.pending(); });
            lock.lock();
            s.busy = false;
            if (due && (!s.due || *due < *s.due)) s.due = due;
        }
        if (!s.jobs.empty()) {
            Job job = std::move(s.jobs.front());
            s.jobs.pop_front();
            s.busy = true;
            lock.unlock();
            Guarded(s.name, job);
            job = nullptr;  // what it holds goes here, not under the lock
            lock.lock();
            s.busy = false;
        }
        // Going back to the top gives due pending work its turn between jobs; a stop takes effect
        // only once the queue is empty.
        if (!s.jobs.empty()) continue;
        if (s.stopping) break;
        s.changed.notify_all();
        if (s.DueNow()) continue;
        // An early or spurious wake-up does no harm: the loop finds nothing to do and waits again.
        if (s.due) {
            s.wakeUp.wait_until(lock, *s.due);
        } else {
            s.wakeUp.wait(lock);
        }
    }
    Job finalWork = std::move(s.finalWork);
    // Keeps WaitIdle waiting while finalWork runs with the queue empty and the lock released.
    s.busy = true;
    lock.unlock();
    if (finalWork) Guarded(s.name, finalWork);
    lock.lock();
    s.busy = false;
    s.ended = true;
    s.changed.notify_all();
}

bool CDatabaseWorker::Stop(std::chrono::milliseconds bound, Job finalWork) {
    // A repeated call returns false while a thread left behind still runs, and true once it has
    // ended.
    if (m_stopped) return !LeftBehind();
    m_stopped = true;
    const Clock::time_point deadline = Clock::now() + bound;
    if (!m_thread.joinable()) {
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->stopping = true;
            m_shared->jobs.clear();
            m_shared->stopDeadline = deadline;
        }
        // Runs after the lock is released, because finalWork may ask for StopDeadline, which takes
        // the same mutex.
        if (finalWork) Guarded(m_shared->name, finalWork);
        return true;
    }
    std::unique_lock lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->finalWork = std::move(finalWork);
    m_shared->stopDeadline = deadline;
    m_shared->wakeUp.notify_one();
    if (!m_shared->changed.wait_until(lock, deadline, [this] { return m_shared->ended; })) {
        m_leftBehind = true;
        StderrLog(m_shared->name + ": still waiting for the database, left behind", kLogFailure);
        return false;
    }
    lock.unlock();
    // The thread has already set ended, so the join waits only for its last steps, not for the
    // database.
    m_thread.join();
    return true;
}

bool CDatabaseWorker::LeftBehind() const {
    if (!m_leftBehind) return false;
    std::lock_guard lock(m_shared->mutex);
    return !m_shared->ended;
}

CDatabaseWorker::Clock::time_point CDatabaseWorker::StopDeadline() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->stopDeadline;
}

bool CDatabaseWorker::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_shared->mutex);
    if (!m_thread.joinable()) return true;
    // Testing ended separately matters: a Wake that came too late leaves the pending work due, and
    // Idle would then stay false.
    return m_shared->changed.wait_for(lock, timeout,
                                      [this] { return m_shared->ended || m_shared->Idle(); });
}

}  // namespace ostrel
