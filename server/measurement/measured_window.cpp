#include "server/measurement/measured_window.h"

#include <algorithm>

namespace ostrel {

void CMeasuredWindow::Reset(std::vector<MeasuredRow> tail, bool reachesStart) {
    m_rows.assign(tail.begin(), tail.end());
    m_reachesStart = reachesStart;
}

std::vector<const MeasuredRow*> CMeasuredWindow::Walk(std::int64_t windowStart, bool& complete) {
    std::vector<const MeasuredRow*> visited;
    std::size_t i = m_rows.size();
    while (i > 0 && m_rows[i - 1].timestamp >= windowStart) {
        visited.push_back(&m_rows[i - 1]);
        --i;
    }
    if (i == 0 && !m_reachesStart) {
        // The walk went past the oldest row held without meeting its end.
        complete = false;
        return {};
    }
    complete = true;
    if (i > 0) {
        // Row i - 1 ends this walk and every later one with a later start;
        // the rows before it are of no further use. Keep the newest two for
        // the black-ice rule.
        const std::size_t keepFrom = std::min(i - 1, m_rows.size() < 2 ? 0 : m_rows.size() - 2);
        if (keepFrom > 0) {
            m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(keepFrom));
            m_reachesStart = false;
        }
    }
    return visited;
}

const MeasuredRow* CMeasuredWindow::BeforeNewest() const {
    return m_rows.size() < 2 ? nullptr : &m_rows[m_rows.size() - 2];
}

}  // namespace ostrel
