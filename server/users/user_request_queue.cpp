/*
 * Moves requests through their states under one mutex: Add queues them, Take makes one running,
 * BeginCommit ends the time in which it can be dropped, and Finish completes it. Every drop goes
 * through DropLocked with the mutex held. m_lastServed has entries just for addresses with waiting
 * requests, so whatever removes from m_waiting has to keep the two in step.
 */
#include "server/users/user_request_queue.h"

#include <algorithm>

namespace ostrel {

const char* CUserRequestRefused::what() const noexcept {
    switch (m_reason) {
        case Reason::Crowded:
            return "zu viele offene Anfragen";
        case Reason::Dropped:
            return "Anfrage verworfen";
        case Reason::Closed:
            break;
    }
    return "Benutzer-Datenbank geschlossen";
}

// The caller must hold m_mutex. A running request has left m_waiting and does not count, so an
// address can have three waiting and one running.
std::size_t CUserRequestQueue::WaitingOf(const std::string& address) const {
    return static_cast<std::size_t>(
        std::count_if(m_waiting.begin(), m_waiting.end(),
                      [&](const RequestPtr& waiting) { return waiting->address == address; }));
}

bool CUserRequestQueue::Add(const RequestPtr& request, RequestPtr& pushedOut) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    pushedOut.reset();
    const std::size_t own = WaitingOf(request->address);
    if (own >= kMaxPerAddress) return false;
    if (m_waiting.size() >= kMaxWaiting) {
        // The address holding the most gives up its newest place, if it
        // holds more than this one would.
        std::unordered_map<std::string, std::size_t> counts;
        for (const RequestPtr& waiting : m_waiting) ++counts[waiting->address];
        // On a tie, which address is picked depends on the map's unspecified order.
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](auto& a, auto& b) { return a.second < b.second; });
        // With own 0 and most 2 the newcomer gets in and both hold 1; with own 0 and most 1 it is
        // refused. Without the + 1, equal addresses could keep pushing each other out.
        if (most->second <= own + 1) return false;
        const auto newest = std::find_if(
            m_waiting.rbegin(), m_waiting.rend(),
            [&](const RequestPtr& waiting) { return waiting->address == most->first; });
        // Copied before the drop, which erases the queue's own pointer and invalidates the
        // iterator.
        pushedOut = *newest;
        DropLocked(*pushedOut);
    }
    request->m_state = Request::State::Waiting;
    m_waiting.push_back(request);
    // A new address starts at 0, ahead of those already served. One with requests waiting keeps
    // its number, so adding more does not win it an earlier turn.
    m_lastServed.try_emplace(request->address, 0);
    return true;
}

CUserRequestQueue::RequestPtr CUserRequestQueue::Take() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_waiting.empty()) return nullptr;
    // The address served least recently; of its requests the oldest.
    auto next = m_waiting.begin();
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        // The strict comparison keeps the earlier request on a tie. For A, A, A, B, C the order is
        // A, B, C, A, A.
        if (m_lastServed[(*it)->address] < m_lastServed[(*next)->address]) next = it;
    }
    RequestPtr request = *next;
    m_waiting.erase(next);
    request->m_state = Request::State::Running;
    m_running = request;
    if (WaitingOf(request->address) == 0) {
        m_lastServed.erase(request->address);
    } else {
        m_lastServed[request->address] = ++m_served;
    }
    return request;
}

bool CUserRequestQueue::BeginCommit(Request& request) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (request.m_state != Request::State::Running) return false;
    request.m_state = Request::State::Committing;
    return true;
}

bool CUserRequestQueue::Finish(Request& request) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Done for a dropped request too, since DropLocked leaves it in m_running.
    if (m_running.get() == &request) m_running.reset();
    if (request.m_state == Request::State::Dropped) return false;
    request.m_state = Request::State::Finished;
    return true;
}

bool CUserRequestQueue::DropLocked(Request& request) {
    switch (request.m_state) {
        case Request::State::Waiting: {
            const auto found =
                std::find_if(m_waiting.begin(), m_waiting.end(),
                             [&](const RequestPtr& waiting) { return waiting.get() == &request; });
            if (found != m_waiting.end()) m_waiting.erase(found);
            if (WaitingOf(request.address) == 0) m_lastServed.erase(request.address);
            break;
        }
        // Only marked as dropped; the worker learns of it from BeginCommit or Finish.
        case Request::State::Running:
            break;
        case Request::State::Committing:
        case Request::State::Finished:
        case Request::State::Dropped:
            return false;
    }
    request.m_state = Request::State::Dropped;
    return true;
}

bool CUserRequestQueue::Drop(Request& request) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return DropLocked(request);
}

std::vector<CUserRequestQueue::RequestPtr> CUserRequestQueue::DropFor(const void* asker) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RequestPtr> dropped;
    if (m_running && m_running->asker == asker && DropLocked(*m_running))
        dropped.push_back(m_running);
    // Loops over a copy because DropLocked erases from m_waiting, which would invalidate the
    // iterators.
    for (const RequestPtr& waiting : std::vector<RequestPtr>(m_waiting.begin(), m_waiting.end())) {
        if (waiting->asker == asker && DropLocked(*waiting)) dropped.push_back(waiting);
    }
    return dropped;
}

std::vector<CUserRequestQueue::RequestPtr> CUserRequestQueue::DropAll() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RequestPtr> all(m_waiting.begin(), m_waiting.end());
    if (m_running) all.push_back(m_running);
    std::vector<RequestPtr> dropped;
    for (const RequestPtr& request : all) {
        if (DropLocked(*request)) dropped.push_back(request);
    }
    return dropped;
}

std::size_t CUserRequestQueue::WaitingCount() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size();
}

}  // namespace ostrel
