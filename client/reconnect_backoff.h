// ReconnectBackoff: the waits between the client's attempts to reach the
// server again. The base wait is 2 s for the first retry and doubles with
// each further failed attempt, up to 30 s (2, 4, 8, 16, 30, 30, ... seconds).
// Each wait handed out is its base with a random spread of ±20 % (uniform,
// whole milliseconds, at least 1 ms), so that clients that lost the server
// together do not all come back in the same instant. Reset() starts again
// at the first wait once the server has answered. Tests give shorter waits,
// no spread or a fixed seed. A plain value; not thread-safe.
#pragma once

#include <random>

namespace ostrel::client {

class ReconnectBackoff {
public:
    static constexpr int kFirstDelayMs = 2000;
    static constexpr int kMaxDelayMs = 30000;
    static constexpr int kSpreadPercent = 20;

    // firstMs is clamped to at least 1 ms, maxMs to at least firstMs and
    // spreadPercent to 0..100. The random source is seeded by the system.
    explicit ReconnectBackoff(int firstMs = kFirstDelayMs, int maxMs = kMaxDelayMs,
                              int spreadPercent = kSpreadPercent);

    // The wait before the next attempt; each call backs off further.
    int NextDelayMs();
    void Reset() { m_next = m_first; }
    // A fixed random sequence (tests).
    void Seed(unsigned seed) { m_random.seed(seed); }

private:
    int m_first;
    int m_max;
    int m_spreadPercent;
    int m_next;
    std::mt19937 m_random;
};

}  // namespace ostrel::client
