// CDatabaseWorker: the thread on which one database's manager does all its
// database work, so that the UI thread never waits for a database.
//
// Jobs (Post) run on the thread one after the other, in the order posted.
// Between jobs, and whenever woken (Wake) or when the time it asked for has
// come, the thread runs the manager's pending work (writing what waits in its
// queues, opening a database that is away); that returns when it wants to
// run again (nullopt: only when woken) and does a bounded amount of work per
// call, so that a job never waits long behind it.
//
// Rules for a manager that uses it:
// - Its database objects (connection, record sets, retry gate) are used on
//   this thread only once Start has run; before that, the owner's thread may
//   use them directly (start-up, tests).
// - Jobs do not throw and never touch UI objects: what they report goes to
//   the UI thread through a CMainThreadQueue.
// - No lock is held across a database call: what the UI thread hands over is
//   taken under a lock, and the lock is released before the database is
//   called (CPendingWrites works that way).
// - Boxes raised on the thread are deferred (a ScopedBoxDeferral lives for
//   the thread's whole life): an OK box goes to the UI thread and never
//   makes the thread wait for a person.
//
// Stop(bound, finalWork) lets the thread run the jobs already posted, then
// finalWork, and waits at most bound for the thread to end; finalWork reads
// the deadline (StopDeadline) to bound its own work. A thread that does not
// end in time (a database call that never returns, such as one to a
// PostgreSQL backend stopped with SIGSTOP, which no time-out of the server or
// of TCP notices) is left running: Stop returns false, LeftBehind() turns
// true, and the objects the thread uses must not be destroyed while it runs
// (the server leaves such a manager to the end of the process). The destructor stops a
// running thread with kStopBound and then joins it.
//
// A call (Call) never waits for a worker that Stop has begun to end: once
// its thread has ended, the call runs on the caller; while a thread left
// behind still runs, the call fails at once with Stopped(), so the caller
// never waits for a thread that waits for its database.
//
// Thread-safety: Post, Wake, Call, WaitIdle and IsWorkerThread from any
// thread; Start, Stop and the destructor from the owner's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/database.h"

namespace ostrel {

class CDatabaseWorker {
public:
    using Clock = std::chrono::steady_clock;
    using Job = std::function<void()>;
    // Returns when it wants to run again; nullopt: only when woken.
    using PendingWork = std::function<std::optional<Clock::time_point>()>;

    // What a worker gets to finish what it holds at the end of the program:
    // about one statement time-out (see database.h) and a reconnect.
    static constexpr std::chrono::milliseconds kStopBound{5000};

    explicit CDatabaseWorker(std::string name);
    ~CDatabaseWorker();
    CDatabaseWorker(const CDatabaseWorker&) = delete;
    CDatabaseWorker& operator=(const CDatabaseWorker&) = delete;

    // Starts the thread with the manager's pending work (none: empty); after
    // a Stop that ended the thread, starts it again.
    void Start(PendingWork pendingWork);
    bool IsStarted() const { return m_thread.joinable(); }
    // Started and not stopped: posted jobs will run. (Owner's thread.)
    bool IsRunning() const { return m_thread.joinable() && !m_stopped; }
    // True on the worker's own thread.
    bool IsWorkerThread() const;

    // Runs job on the thread after the jobs posted before it. Without a
    // started thread the job waits until Start (or is dropped by Stop).
    // False (the job is dropped) once Stop has begun.
    bool Post(Job job);
    // Makes the pending work run soon.
    void Wake();

    // Runs the jobs posted so far, then finalWork, within bound; true when the
    // thread has ended and been joined. Without a started thread, runs
    // finalWork on the calling thread. A second Stop does nothing.
    bool Stop(std::chrono::milliseconds bound, Job finalWork = {});
    // When the running Stop's time is up (the work after it is not started).
    Clock::time_point StopDeadline() const;
    // A Stop ran out of time and the thread still runs (once it has ended
    // after all, the worker may be destroyed as usual).
    bool LeftBehind() const;

    // Blocks the caller until the thread has nothing to do now (no job, and
    // no pending work due) or timeout has passed; false on time-out. For
    // tests and benchmarks, never for a handler of the UI thread.
    bool WaitIdle(std::chrono::milliseconds timeout);

    // Runs f on the thread and returns its result (or rethrows what it
    // threw), blocking the caller; runs f directly when called on the thread
    // or before Start (or after a Stop that ended the thread). Throws
    // Stopped() at once while a thread left behind runs. For start-up,
    // shut-down and tests only.
    template <class F>
    auto Call(F&& f) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if (!IsStarted() || IsWorkerThread()) return f();
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        std::future<R> result = task->get_future();
        if (!Post([task] { (*task)(); })) throw Stopped();
        return result.get();
    }

    // What a call to a stopped worker throws: the database error of a
    // connection that is not open.
    static CDBException Stopped();

private:
    struct Shared;
    static void Run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    bool m_stopped = false;
    bool m_leftBehind = false;
};

}  // namespace ostrel
