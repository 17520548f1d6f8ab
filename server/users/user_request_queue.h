// CUserRequestQueue: the requests of client connections that wait for the
// user worker (credential checks, password changes). Bounded and fair: at
// most kMaxPerAddress requests of one peer address wait at a time, and at
// most kMaxWaiting in all; a request beyond that is not taken (Add says so).
// When every place is taken, a request from an address that holds fewer
// waiting requests than the address holding the most takes the newest place
// of that one (Add hands back the request it pushed out), so that addresses
// that flood cannot shut out another. The worker takes the requests in turn
// by address: the address it served least recently first, the oldest
// request of it first.
//
// A request can be dropped (Drop, DropFor, DropAll) until it has finished,
// except while it commits: a waiting one never runs, a running one's outcome
// is never delivered, and a password change whose commit has not begun never
// commits (BeginCommit says so). Whoever drops a request answers its asker.
//
// Ownership: the queue shares its requests with whoever holds them.
// Thread-safety: every operation from any thread (one mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel {

class CUserRequestQueue {
public:
    static constexpr std::size_t kMaxPerAddress = 3;
    static constexpr std::size_t kMaxWaiting = 32;

    class Request {
    public:
        Request(std::string address, const void* asker)
            : address(std::move(address)), asker(asker) {}
        const std::string address;
        const void* const asker;
        // Worker: does the work and answers (once Finish says so).
        std::function<void(Request&)> run;
        // Answers the asker with why the request was not done (whoever drops it).
        std::function<void(std::exception_ptr)> answerNotDone;

    private:
        friend class CUserRequestQueue;
        enum class State { Waiting, Running, Committing, Finished, Dropped };
        State m_state = State::Waiting;
    };
    using RequestPtr = std::shared_ptr<Request>;

    // False when the request's address, or the queue, is full (see above);
    // pushedOut is set to a request that made room for it, now dropped.
    bool Add(const RequestPtr& request, RequestPtr& pushedOut);
    // Worker: the next request in turn, now running; null when none waits.
    RequestPtr Take();
    // Worker: whether the running request may commit now (false: it was
    // dropped, and must store nothing). From now on it can no longer be dropped.
    bool BeginCommit(Request& request);
    // Worker: the request has done its work (also when it threw); false
    // when it was dropped meanwhile (its outcome is not to be delivered).
    bool Finish(Request& request);
    // Drops the request if it has not finished and is not committing; true
    // when it was dropped now.
    bool Drop(Request& request);
    // Drops every request of the asker (as Drop); returns those dropped now.
    std::vector<RequestPtr> DropFor(const void* asker);
    // Drops every request (as Drop); returns those dropped now.
    std::vector<RequestPtr> DropAll();

    std::size_t WaitingCount() const;

private:
    bool DropLocked(Request& request);
    std::size_t WaitingOf(const std::string& address) const;

    mutable std::mutex m_mutex;
    std::deque<RequestPtr> m_waiting;  // oldest first
    RequestPtr m_running;              // taken and not finished
    // When each address that has requests waiting was last served.
    std::unordered_map<std::string, std::uint64_t> m_lastServed;
    std::uint64_t m_served = 0;
};

// Why a client's request was not done: the queue had no place for it
// (Crowded), its asker has gone or stopped waiting (Dropped), or the user
// database is closed (Closed).
class CUserRequestRefused : public std::exception {
public:
    enum class Reason { Crowded, Dropped, Closed };
    explicit CUserRequestRefused(Reason reason) : m_reason(reason) {}
    Reason GetReason() const { return m_reason; }
    const char* what() const noexcept override;

private:
    Reason m_reason;
};

}  // namespace ostrel
