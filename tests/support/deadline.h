// Deadline: runs an action on a thread of its own when it is not dismissed
// within a time limit. Tests use it to end a wait that went on too long (a
// connect that would hang) with a failure instead of a hanging test, or to
// let go of something that blocks the code under test. The action runs at
// most once; the destructor dismisses the deadline and joins the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ostrel::test {

class Deadline {
public:
    Deadline(std::chrono::milliseconds limit, std::function<void()> onExpiry)
        : m_thread([this, limit, action = std::move(onExpiry)] {
              std::unique_lock lock(m_mutex);
              if (m_cv.wait_for(lock, limit, [this] { return m_dismissed; })) return;
              m_expired = true;
              lock.unlock();
              action();
          }) {}
    ~Deadline() { Dismiss(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // Stops the deadline (waiting for a running action) and tells whether
    // it had expired.
    bool Dismiss() {
        {
            std::lock_guard lock(m_mutex);
            m_dismissed = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return m_expired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_dismissed = false;
    bool m_expired = false;
    std::thread m_thread;  // last: starts when the rest is ready
};

}  // namespace ostrel::test
