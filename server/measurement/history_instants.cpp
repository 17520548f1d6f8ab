#include "server/measurement/history_instants.h"

#include <algorithm>
#include <ctime>
#include <iterator>

namespace ostrel {
namespace {

constexpr std::int64_t kDay = 86400;

// Local minus UTC at t, in seconds; 0 when the C library cannot tell.
std::int64_t OffsetAt(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr) return 0;
    return tm.tm_gmtoff;
}

}  // namespace

std::int64_t HistoryInstant(std::int64_t stored, std::optional<std::int64_t> previous) {
    // The wall-clock time as seconds counted as if it were UTC. The offsets
    // a day before and a day after are the two the zone can have around this
    // time (a zone never changes its offset twice within a day); each gives
    // a candidate instant, which counts when it shows that wall-clock time.
    const std::int64_t wall = stored + OffsetAt(stored);
    const std::int64_t before = wall - OffsetAt(stored - kDay);
    const std::int64_t after = wall - OffsetAt(stored + kDay);
    if (before == after) return stored;
    const bool beforeShows = before + OffsetAt(before) == wall;
    const bool afterShows = after + OffsetAt(after) == wall;
    if (!beforeShows || !afterShows) return stored;  // one instant only
    const std::int64_t earlier = std::min(before, after);
    const std::int64_t later = std::max(before, after);
    return previous && earlier <= *previous ? later : earlier;
}

std::vector<CHistoryEntry> InTimeOrder(std::vector<CHistoryEntry> entries) {
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const CHistoryEntry& a, const CHistoryEntry& b) { return a.m_Time < b.m_Time; });
    std::vector<CHistoryEntry> kept;
    kept.reserve(entries.size());
    for (CHistoryEntry& entry : entries) {
        if (!kept.empty() && kept.back().m_Time == entry.m_Time) {
            kept.back() = entry;
        } else {
            kept.push_back(entry);
        }
    }
    return kept;
}

std::vector<CHistoryEntry> HistoryEntries(const std::vector<const MeasuredRow*>& oldestFirst,
                                          std::size_t limit) {
    std::vector<CHistoryEntry> entries;
    entries.reserve(oldestFirst.size());
    std::optional<std::int64_t> previous;
    for (const MeasuredRow* row : oldestFirst) {
        MeasuredRow resolved = *row;
        resolved.timestamp = HistoryInstant(row->timestamp, previous);
        previous = resolved.timestamp;
        entries.push_back(ToHistoryEntry(resolved));
    }
    entries = InTimeOrder(std::move(entries));
    if (entries.size() > limit) {
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(limit));
    }
    return entries;
}

}  // namespace ostrel
