/*
 * Walks row times from the oldest on and counts how many leading rows are old enough to remove;
 * LogRowsToPrune feeds a whole list through the same incremental rule.
 */
#include "server/storage/log_prune_rule.h"

#include <algorithm>

namespace ostrel {

CLogPruneRule::CLogPruneRule(std::int64_t now, std::optional<std::int64_t> newest,
                             std::int64_t maxAge, std::size_t maxRows)
    : m_reference(newest ? std::min(now, *newest) : now),
      m_limit(m_reference - maxAge),
      m_maxRows(maxRows),
      m_done(maxRows == 0) {}

bool CLogPruneRule::Add(std::optional<std::int64_t> time) {
    if (m_done) return false;
    if (!time || *time > m_reference) {
        // No age of its own: decided by the next usable row.
        ++m_pending;
        return true;
    }
    if (*time >= m_limit) {
        m_done = true;  // not old: the run ends here
        return false;
    }
    // Takes the waiting undated rows along with this one: with m_old 1, two pending and m_maxRows
    // 2, min(1 + 2 + 1, 2) gives 2 and the rule is done.
    m_old = std::min(m_old + m_pending + 1, m_maxRows);
    m_pending = 0;
    m_done = m_old == m_maxRows;
    return !m_done;
}

std::size_t LogRowsToPrune(const std::vector<std::optional<std::int64_t>>& times, std::int64_t now,
                           std::optional<std::int64_t> newest, std::int64_t maxAge,
                           std::size_t maxRows) {
    CLogPruneRule rule(now, newest, maxAge, maxRows);
    for (const auto& time : times) {
        if (!rule.Add(time)) break;
    }
    return rule.Count();
}

}  // namespace ostrel
