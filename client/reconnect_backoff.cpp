#include "client/reconnect_backoff.h"

#include <algorithm>

namespace ostrel::client {

ReconnectBackoff::ReconnectBackoff(int firstMs, int maxMs)
    : m_first(std::max(firstMs, 1)), m_max(std::max(maxMs, m_first)), m_next(m_first) {}

int ReconnectBackoff::NextDelayMs() {
    const int delay = m_next;
    // Doubling stops at the cap, so the wait never overflows.
    m_next = delay > m_max / 2 ? m_max : delay * 2;
    return delay;
}

}  // namespace ostrel::client
