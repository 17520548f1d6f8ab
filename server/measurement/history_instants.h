// The instants of the history (the 1520 rows and the web page's rows).
//
// [Daten] keeps each row's time as local wall-clock time, so the hour that
// is passed twice on the night the clocks go back is stored twice with the
// same texts, and reading it gives both passes the same instants. The rows
// are in stored order, and that order tells the passes apart:
//  - HistoryInstant resolves one row's wall-clock time given the instant of
//    the row before it: a wall-clock time that the zone passes twice takes
//    the earlier instant unless that is not after the previous row's, then
//    the later one. Any other time keeps the one instant it has (a time in
//    the gap of a spring night has already been moved out of it when it was
//    read). The zone is the process' local zone (TZ).
//  - InTimeOrder makes what is left strictly increasing, for a clock that was
//    set back by hand: time order, and of rows with the same instant the one
//    stored last. A list that increases strictly is kept exactly as it is.
// HistoryEntries applies both to the rows of the window, oldest first, and
// keeps the newest `limit` of them.
//
// Pure functions of their arguments and the local zone; thread-safe as
// localtime_r is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/records.h"
#include "server/measurement/measured_row.h"

namespace ostrel {

// The instant (seconds since 1970 UTC) of the wall-clock time that `stored`
// reads as in the local zone, given the instant of the row before (none for
// the first row).
std::int64_t HistoryInstant(std::int64_t stored, std::optional<std::int64_t> previous);

// Time order, one entry per instant (of equal ones, the last in the list).
std::vector<CHistoryEntry> InTimeOrder(std::vector<CHistoryEntry> entries);

// The history entries of rows (oldest first, in stored order): instants
// resolved row by row, then in time order, at most the newest `limit`.
std::vector<CHistoryEntry> HistoryEntries(const std::vector<const MeasuredRow*>& oldestFirst,
                                          std::size_t limit);

}  // namespace ostrel
