#include "server/measurement/measured_window.h"

#include <algorithm>

namespace ostrel {

void CMeasuredWindow::Reset(std::vector<MeasuredRow> tail, bool reachesStart) {
    m_rows.clear();
    for (const MeasuredRow& row : tail) m_rows.push_back({row, 0});
    m_reachesStart = reachesStart;
    Trim();
}

void CMeasuredWindow::ReplaceTail(std::vector<MeasuredRow> tail, bool reachesStart,
                                  std::uint64_t storedThrough) {
    std::vector<Held> notStored;
    for (const Held& held : m_rows) {
        if (held.number > storedThrough) notStored.push_back(held);
    }
    Reset(std::move(tail), reachesStart);
    m_rows.insert(m_rows.end(), notStored.begin(), notStored.end());
    Trim();
}

void CMeasuredWindow::Append(const MeasuredRow& row, std::uint64_t number) {
    m_rows.push_back({row, number});
    Trim();
}

void CMeasuredWindow::Trim() {
    if (m_rows.size() <= kMaxRows) return;
    m_rows.erase(m_rows.begin(),
                 m_rows.begin() + static_cast<std::ptrdiff_t>(m_rows.size() - kMaxRows));
    m_reachesStart = false;
}

std::vector<const MeasuredRow*> CMeasuredWindow::Walk(std::int64_t windowStart, std::int64_t latest,
                                                      bool& complete) {
    std::vector<const MeasuredRow*> visited;
    std::size_t i = m_rows.size();
    while (i > 0 && m_rows[i - 1].row.timestamp >= windowStart) {
        if (m_rows[i - 1].row.timestamp <= latest) visited.push_back(&m_rows[i - 1].row);
        --i;
    }
    if (i == 0 && !m_reachesStart && m_rows.size() < kMaxRows) {
        // The walk went past the oldest row held without meeting its end
        // (with kMaxRows held, the walk over the table ends there too).
        complete = false;
        return visited;
    }
    complete = true;
    if (i > 0) {
        // Row i - 1 ends this walk and every later one with a later start;
        // the rows before it are of no further use. Keep the newest two for
        // the black-ice rule. (Erasing at the front of a deque leaves the
        // other rows, and so the pointers handed out, where they are.)
        const std::size_t keepFrom = std::min(i - 1, m_rows.size() < 2 ? 0 : m_rows.size() - 2);
        if (keepFrom > 0) {
            m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(keepFrom));
            m_reachesStart = false;
        }
    }
    return visited;
}

const MeasuredRow* CMeasuredWindow::BeforeNewest() const {
    return m_rows.size() < 2 ? nullptr : &m_rows[m_rows.size() - 2].row;
}

}  // namespace ostrel
