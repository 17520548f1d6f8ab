/*
 * Moves calls between threads through a deque under m_mutex and one queued Qt event. Post appends
 * and schedules Drain, which takes the calls out one by one and runs each outside the lock. An
 * answer arrives as such a call and reaches Deliver, while a timer leads to Expire; whichever
 * comes first removes the ticket from m_expected, so the other finds nothing.
 */
#include "server/storage/main_thread_queue.h"

#include <QMetaObject>
#include <QTimer>

#include "platform/message_box.h"

namespace ostrel {

namespace {
constexpr const char* kTimeoutState = "State:HYT00,Native:0,Origin:";
}  // namespace

CDBException WorkerTimeout() {
    return CDBException("Timeout expired", kTimeoutState);
}

bool IsWorkerTimeout(const CDBException& e) {
    return e.m_strStateNativeOrigin == kTimeoutState;
}

CMainThreadQueue::CMainThreadQueue(QObject* parent) : QObject(parent) {}

CMainThreadQueue::~CMainThreadQueue() {
    Close();
}

void CMainThreadQueue::Post(std::function<void()> call) {
    std::unique_lock lock(m_mutex);
    if (m_closed) {
        lock.unlock();
        call = nullptr;  // destroyed here, outside the lock
        return;
    }
    m_calls.push_back(std::move(call));
    // One pending event is enough for any number of calls, since Drain loops until the deque is
    // empty.
    if (m_scheduled) return;
    m_scheduled = true;
    // Under the lock, so that Close (which takes it) knows no posting to
    // this object is under way once it has returned.
    QMetaObject::invokeMethod(this, &CMainThreadQueue::Drain, Qt::QueuedConnection);
}

void CMainThreadQueue::Drain() {
    {
        std::lock_guard lock(m_mutex);
        // Cleared before any call runs, so that a Post from now on schedules a new Drain and no
        // call is left without an event.
        m_scheduled = false;
    }
    ScopedBoxDeferral deferral;
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(m_mutex);
            if (m_calls.empty() || m_closed) return;
            call = std::move(m_calls.front());
            m_calls.pop_front();
        }
        call();
    }
}

bool CMainThreadQueue::HasCalls() {
    std::lock_guard lock(m_mutex);
    return !m_calls.empty() && !m_closed;
}

void CMainThreadQueue::Close() {
    // Outlives the lock below, so destructors of captured objects run without m_mutex held and may
    // call Post themselves.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_calls);
    }
    m_expected.clear();
}

void CMainThreadQueue::Deliver(std::uint64_t ticket, std::any answer) {
    const auto found = m_expected.find(ticket);
    if (found == m_expected.end()) return;  // timed out, or the asker is gone
    Expected expected = std::move(found->second);
    // Removed before the callback runs, which may itself call Expect and change the map.
    m_expected.erase(found);
    if (expected.context != nullptr) expected.deliver(answer);
}

void CMainThreadQueue::Expire(std::uint64_t ticket) {
    const auto found = m_expected.find(ticket);
    if (found == m_expected.end()) return;
    Expected expected = std::move(found->second);
    m_expected.erase(found);
    if (expected.context != nullptr) {
        ScopedBoxDeferral deferral;
        expected.expire();
    }
}

void CMainThreadQueue::AfterDeadline(std::chrono::milliseconds deadline,
                                     std::function<void()> call) {
    QTimer::singleShot(deadline, this, std::move(call));
}

}  // namespace ostrel
