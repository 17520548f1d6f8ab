// CMeasuredWindow: the newest rows of [Daten] held in memory, so that the
// 24-hour walk of GetCurrentData, the black-ice rule's row before the newest
// and the history cost the same at any archive size.
//
// It holds a contiguous tail of the table in insertion order (oldest first):
// the rows loaded at Open by the backwards walk, then every row stored (or
// queued for storing) since. Walk visits exactly the rows that the walk over
// the table visits: from the newest backwards until the first row older than
// the window start, or the table's first row. Rows that no later walk can
// reach (older than the stop row of a walk, with a start that only moves
// forward) are dropped, keeping at least the newest two. When a walk with an
// earlier start (the clock went back) needs rows that were dropped, Walk says
// so and the caller loads the tail again from the table.
//
// Owns its rows. Not thread-safe: UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "server/measurement/measured_row.h"

namespace ostrel {

class CMeasuredWindow {
public:
    // Replaces the rows with tail (oldest first); reachesStart says that its
    // oldest row is the table's first.
    void Reset(std::vector<MeasuredRow> tail, bool reachesStart);
    // A row just appended to the table.
    void Append(const MeasuredRow& row) { m_rows.push_back(row); }

    // The rows of the walk for windowStart (a row stamped exactly at the
    // start counts), newest first; empty when no row lies in the window.
    // Sets complete to false, returning nothing, when the rows held do not
    // reach the walk's end.
    std::vector<const MeasuredRow*> Walk(std::int64_t windowStart, bool& complete);

    // The row before the newest; null with fewer than two rows in the table.
    const MeasuredRow* BeforeNewest() const;

private:
    std::deque<MeasuredRow> m_rows;
    bool m_reachesStart = false;
};

}  // namespace ostrel
