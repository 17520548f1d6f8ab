// ReconnectBackoff: the waits between the client's attempts to reach the
// server again. The first retry comes after 2 s; each further failed attempt
// doubles the wait, up to 30 s (2, 4, 8, 16, 30, 30, ... seconds). Reset()
// starts again at the first wait once the server has answered. Tests give
// shorter waits. A plain value; not thread-safe.
#pragma once

namespace ostrel::client {

class ReconnectBackoff {
public:
    static constexpr int kFirstDelayMs = 2000;
    static constexpr int kMaxDelayMs = 30000;

    // firstMs is clamped to at least 1 ms and maxMs to at least firstMs.
    explicit ReconnectBackoff(int firstMs = kFirstDelayMs, int maxMs = kMaxDelayMs);

    // The wait before the next attempt; each call backs off further.
    int NextDelayMs();
    void Reset() { m_next = m_first; }

private:
    int m_first;
    int m_max;
    int m_next;
};

}  // namespace ostrel::client
