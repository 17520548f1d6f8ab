// CLogPruneRule: which of the oldest [LogTab] rows a prune removes, decided
// from their times alone (no database).
//
// Age is measured from the reference, the earlier of the current time and
// the newest stored row's time, so a clock far ahead deletes nothing recent.
// A row is old when its time lies more than maxAge before the reference. A
// row whose time cannot be read, or lies after the reference (stamped in
// the future), has no age of its own: it is as old as the next row with a
// usable time (rows are stored in time order), and it stays when no such row
// follows. The leading run of old rows goes, at most maxRows of it; the
// first row with a usable time that is not old ends the run.
//
// Feed the rows' times in key order from the first row with Add until it
// returns false (or the rows end); Count then says how many leading rows
// go. A pure value object; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel {

class CLogPruneRule {
public:
    // Times are seconds since 1970; newest is the newest stored row's time
    // (nullopt when it cannot be read: then the current time alone counts).
    CLogPruneRule(std::int64_t now, std::optional<std::int64_t> newest, std::int64_t maxAge,
                  std::size_t maxRows);

    // Takes the next row's time (nullopt: unreadable). False once the rows
    // taken decide the count: later rows change nothing.
    bool Add(std::optional<std::int64_t> time);
    // How many of the leading rows taken go.
    std::size_t Count() const { return m_old; }

    std::int64_t Reference() const { return m_reference; }

private:
    std::int64_t m_reference;
    std::int64_t m_limit;  // a usable time below this is old
    std::size_t m_maxRows;
    std::size_t m_old = 0;      // leading rows known to be old
    std::size_t m_pending = 0;  // rows without a usable time since the last old one
    bool m_done = false;
};

// The count for a whole list of times (the rows from the first on).
std::size_t LogRowsToPrune(const std::vector<std::optional<std::int64_t>>& times, std::int64_t now,
                           std::optional<std::int64_t> newest, std::int64_t maxAge,
                           std::size_t maxRows);

}  // namespace ostrel
