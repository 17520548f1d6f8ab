// CMeasuredWindow: the newest rows of [Daten] held in memory, so that the
// 24-hour walk of GetCurrentData, the black-ice rule's row before the newest
// and the history cost the same at any archive size, and are answered on the
// UI thread without the database.
//
// It holds a contiguous tail of the table in insertion order (oldest first):
// the rows loaded from the table by the measured-value worker, then every
// row measured since (stored or still waiting to be stored). Rows measured
// in this run carry their number (1, 2, ... in the order measured; 0 for a
// row loaded from the table), so that a tail loaded later can take the place
// of what is held without losing or doubling them (ReplaceTail).
//
// It never holds more than kMaxRows rows (two days of cycles at the
// shortest trigger, a minute): the oldest go first. The walk over the table
// reads no more than these either, so a clock that stands before the newest
// rows (where no row ends the walk) costs no more than a normal day.
//
// Walk visits exactly the rows that the walk over the table visits: from the
// newest backwards until the first row older than the window start, the
// table's first row, or kMaxRows rows. Of these it answers with the rows not
// later than the latest instant it is given: a row stamped in the future
// (written while the clock was ahead) is in no window, and does not end the
// walk either. Rows that no later walk can reach (older than the stop row of
// a walk, with a start that only moves forward) are dropped, keeping at
// least the newest two. When a walk with an earlier start (the clock went
// back) goes past the oldest row held while fewer than kMaxRows are held,
// Walk says so: its rows are then those that memory holds, and the caller
// has the tail loaded again.
//
// Owns its rows. Not thread-safe: UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "server/measurement/measured_row.h"

namespace ostrel {

class CMeasuredWindow {
public:
    // Two days of one-minute cycles.
    static constexpr std::size_t kMaxRows = 2 * 24 * 60;

    // Replaces the rows with tail (oldest first, loaded from the table);
    // reachesStart says that its oldest row is the table's first.
    void Reset(std::vector<MeasuredRow> tail, bool reachesStart);
    // A tail loaded from the table in which the rows measured here up to
    // number storedThrough are stored: it takes the place of what is held,
    // and the rows measured after storedThrough follow it.
    void ReplaceTail(std::vector<MeasuredRow> tail, bool reachesStart, std::uint64_t storedThrough);
    // A row just measured (number > 0) or appended to the table (number 0).
    void Append(const MeasuredRow& row, std::uint64_t number = 0);
    bool Empty() const { return m_rows.empty(); }
    // Rows held (at most kMaxRows).
    std::size_t Size() const { return m_rows.size(); }

    // The rows of the walk for windowStart stamped not later than latest
    // (rows stamped exactly at either end count), newest first; empty when
    // no row lies in the window. Sets complete to false when the rows held
    // do not reach the walk's end (the rows returned are then all that is
    // held in the window).
    std::vector<const MeasuredRow*> Walk(std::int64_t windowStart, std::int64_t latest,
                                         bool& complete);

    // The row before the newest; null with fewer than two rows in the table.
    const MeasuredRow* BeforeNewest() const;

private:
    struct Held {
        MeasuredRow row;
        std::uint64_t number = 0;
    };
    // Drops the oldest rows beyond kMaxRows.
    void Trim();

    std::deque<Held> m_rows;
    bool m_reachesStart = false;
};

}  // namespace ostrel
