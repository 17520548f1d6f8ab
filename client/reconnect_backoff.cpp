/*
 * Holds the next base wait in m_next, which NextDelayMs() reads and advances before it applies the
 * spread, so the randomness never feeds into later bases.
 */
#include "client/reconnect_backoff.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ostrel::client {

ReconnectBackoff::ReconnectBackoff(int firstMs, int maxMs, int spreadPercent)
    : m_first(std::max(firstMs, 1)),
      m_max(std::max(maxMs, m_first)),
      m_spreadPercent(std::clamp(spreadPercent, 0, 100)),
      m_next(m_first),
      m_random(std::random_device{}()) {}

int ReconnectBackoff::NextDelayMs() {
    const int base = m_next;
    // Doubling stops at the cap, so the wait never overflows.
    m_next = base > m_max / 2 ? m_max : base * 2;
    // Widened to 64 bits because the product can pass the int range; a base of 2000 at 20 gives
    // 400, while a base of 4 gives 0.
    const std::int64_t room = static_cast<std::int64_t>(base) * m_spreadPercent / 100;
    if (room == 0) return base;
    std::uniform_int_distribution<std::int64_t> spread(-room, room);
    const std::int64_t delay = base + spread(m_random);
    return static_cast<int>(std::clamp<std::int64_t>(delay, 1, std::numeric_limits<int>::max()));
}

}  // namespace ostrel::client
