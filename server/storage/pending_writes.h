// CPendingWrites: the entries handed to a database worker that are not in
// their table yet, in order, in a bounded queue, with the counts of one
// outage (entries written late, entries dropped because the queue was full).
// It is both the hand-over and the waiting room: the UI thread queues, the
// worker writes from the front.
//
// Queue appends at the back; a full queue drops its oldest entry first (never
// the one being written). Flush writes from the front, oldest first, and
// removes an entry only once its write has returned, so an entry is never
// written twice; the first write that throws ends the flush and the exception
// reaches the caller with that entry and the ones behind it still queued. New
// entries always go behind the queued ones, so a table keeps insertion order
// = time order.
//
// Exactly once when the outcome of a write is unknown: a write that fails
// because the connection was lost may have been committed all the same (the
// server got the statement, its answer was lost). Flush then asks, before it
// writes that entry again, whether the table's newest row is that entry
// already, and takes it as written if so. An entry equal to the one written
// just before it cannot be told apart from it: it is written again (a
// duplicate rather than a lost row).
//
// Late entries: those queued while an outage lasts (from BeginOutage until
// the queue is empty again, EndOutage) and those waiting when it began; only
// they count as written late.
//
// Header-only. Owns its entries. Thread-safe: any thread queues and reads;
// one thread (the worker) flushes. No lock is held while an entry is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

template <class T>
class CPendingWrites {
public:
    struct OutageCounts {
        std::size_t written = 0;  // written late, by Flush
        std::size_t dropped = 0;  // dropped from a full queue
    };

    explicit CPendingWrites(std::size_t capacity) : m_capacity(capacity < 1 ? 1 : capacity) {}

    // Appends entry. Returns true when a full queue dropped its oldest entry
    // for it and this is the first drop since the counts were last taken.
    bool Queue(T entry) {
        std::lock_guard lock(m_mutex);
        bool firstDrop = false;
        if (m_entries.size() >= m_capacity && DropOldest()) {
            firstDrop = m_counts.dropped == 1;
        }
        const std::uint64_t seq = ++m_lastSeq;
        if (m_outage) m_lateThrough = seq;
        m_entries.push_back({seq, std::move(entry)});
        return firstDrop;
    }

    // Writes the queued entries oldest first with write(const T&), which
    // throws when it cannot store one; at most maxEntries of them. After a
    // throw, outcomeUnknown() tells whether the write may have been stored
    // all the same; before that entry is written again, isNewest(const T&)
    // (which may throw too) tells whether the table's newest row is it.
    // Written entries leave the queue. Returns how many were written.
    template <class Write, class IsNewest, class OutcomeUnknown>
    std::size_t Flush(Write&& write, IsNewest&& isNewest, OutcomeUnknown&& outcomeUnknown,
                      std::size_t maxEntries = static_cast<std::size_t>(-1)) {
        std::size_t done = 0;
        while (done < maxEntries) {
            std::optional<std::pair<std::uint64_t, T>> front = TakeFront();
            if (!front) break;
            const T& entry = front->second;
            bool stored = false;
            if (m_uncertain == front->first) {
                try {
                    stored = !(m_lastWritten && *m_lastWritten == entry) && isNewest(entry);
                } catch (...) {
                    ReleaseFront();
                    throw;
                }
                m_uncertain = 0;
            }
            if (!stored) {
                try {
                    write(entry);
                } catch (...) {
                    if (outcomeUnknown()) m_uncertain = front->first;
                    ReleaseFront();
                    throw;
                }
            }
            m_lastWritten = entry;
            Written(front->first);
            ++done;
        }
        return done;
    }

    // Flush without the check of an unknown outcome (a write that throws was
    // not stored).
    template <class Write>
    std::size_t Flush(Write&& write, std::size_t maxEntries = static_cast<std::size_t>(-1)) {
        return Flush(
            std::forward<Write>(write), [](const T&) { return false; }, [] { return false; },
            maxEntries);
    }

    bool Empty() const {
        std::lock_guard lock(m_mutex);
        return m_entries.empty();
    }
    std::size_t Size() const {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
    }
    // For tests: a smaller bound. Entries beyond it are dropped, oldest first.
    void SetCapacity(std::size_t capacity) {
        std::lock_guard lock(m_mutex);
        m_capacity = capacity < 1 ? 1 : capacity;
        while (m_entries.size() > m_capacity && DropOldest()) {
        }
    }

    // A copy of the queued entries, oldest first.
    std::vector<T> Entries() const {
        std::lock_guard lock(m_mutex);
        std::vector<T> entries;
        entries.reserve(m_entries.size());
        for (const auto& [seq, entry] : m_entries) entries.push_back(entry);
        return entries;
    }
    // The sequence numbers (1, 2, ... in queueing order) of the queued
    // entries, oldest first, and of the last entry queued (0: none yet).
    std::vector<std::uint64_t> Sequence() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::uint64_t> seqs;
        for (const auto& [seq, entry] : m_entries) seqs.push_back(seq);
        return seqs;
    }
    std::uint64_t LastQueued() const {
        std::lock_guard lock(m_mutex);
        return m_lastSeq;
    }
    // The sequence number up to which every entry has left the queue
    // (written, or dropped from a full queue).
    std::uint64_t DoneThrough() const {
        std::lock_guard lock(m_mutex);
        return m_entries.empty() ? m_lastSeq : m_entries.front().first - 1;
    }

    // Whether an entry queued during the outage (or waiting when it began)
    // still waits.
    bool LateWaiting() const {
        std::lock_guard lock(m_mutex);
        return !m_entries.empty() && m_entries.front().first <= m_lateThrough;
    }

    // An outage began: what waits now and what is queued until EndOutage
    // counts as late.
    void BeginOutage() {
        std::lock_guard lock(m_mutex);
        m_outage = true;
        m_lateThrough = m_lastSeq;
    }
    // The database answers again: entries queued from now on are not late.
    void EndOutage() {
        std::lock_guard lock(m_mutex);
        m_outage = false;
    }

    // The counts since they were last taken; starts counting anew.
    OutageCounts TakeCounts() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_counts, OutageCounts{});
    }

    // Forgets every entry not being written (they will not be stored); the
    // counts stay.
    void Clear() {
        std::lock_guard lock(m_mutex);
        if (m_inFlight && !m_entries.empty()) {
            m_entries.erase(m_entries.begin() + 1, m_entries.end());
        } else {
            m_entries.clear();
        }
    }

private:
    using Entry = std::pair<std::uint64_t, T>;

    // Drops the oldest entry that is not being written; false when there is none.
    bool DropOldest() {
        const std::size_t index = m_inFlight ? 1 : 0;
        if (m_entries.size() <= index) return false;
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
        ++m_counts.dropped;
        return true;
    }
    std::optional<Entry> TakeFront() {
        std::lock_guard lock(m_mutex);
        if (m_entries.empty()) return std::nullopt;
        m_inFlight = true;
        return m_entries.front();
    }
    void ReleaseFront() {
        std::lock_guard lock(m_mutex);
        m_inFlight = false;
    }
    void Written(std::uint64_t seq) {
        std::lock_guard lock(m_mutex);
        m_inFlight = false;
        if (!m_entries.empty() && m_entries.front().first == seq) m_entries.pop_front();
        if (seq <= m_lateThrough) ++m_counts.written;
    }

    mutable std::mutex m_mutex;
    std::size_t m_capacity;
    std::deque<Entry> m_entries;
    OutageCounts m_counts;
    std::uint64_t m_lastSeq = 0;
    std::uint64_t m_lateThrough = 0;  // entries up to this one count as late
    bool m_outage = false;
    bool m_inFlight = false;  // the front entry is being written
    // Only the flushing thread uses these two.
    std::uint64_t m_uncertain = 0;  // the entry whose last write may have been stored
    std::optional<T> m_lastWritten;
};

}  // namespace ostrel
