// CPendingWrites: entries that could not be written to their table yet, kept
// in order in a bounded queue until the database answers again, with the
// counts of one outage (entries written late, entries dropped because the
// queue was full).
//
// Queue appends at the back; a full queue drops its oldest entry first.
// Flush writes from the front, oldest first, and removes an entry only once
// its write has returned, so an entry is never written twice; the first write
// that throws ends the flush and the exception reaches the caller with that
// entry and the ones behind it still queued. New entries always go behind the
// queued ones, so a table keeps insertion order = time order.
//
// Header-only. Owns its entries. Not thread-safe: the managers use it on
// the UI thread.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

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
        bool firstDrop = false;
        if (m_entries.size() >= m_capacity) {
            m_entries.pop_front();
            firstDrop = m_counts.dropped == 0;
            ++m_counts.dropped;
        }
        m_entries.push_back(std::move(entry));
        return firstDrop;
    }

    // Writes the queued entries oldest first with write(const T&), which
    // throws when it cannot store one. Written entries leave the queue.
    template <class Write>
    void Flush(Write&& write) {
        while (!m_entries.empty()) {
            write(m_entries.front());
            m_entries.pop_front();
            ++m_counts.written;
        }
    }

    bool Empty() const { return m_entries.empty(); }
    std::size_t Size() const { return m_entries.size(); }
    // For tests: a smaller bound. Entries beyond it are dropped, oldest first.
    void SetCapacity(std::size_t capacity) {
        m_capacity = capacity < 1 ? 1 : capacity;
        while (m_entries.size() > m_capacity) {
            m_entries.pop_front();
            ++m_counts.dropped;
        }
    }

    // The queued entries, oldest first.
    const std::deque<T>& Entries() const { return m_entries; }

    // The counts since they were last taken; starts counting anew.
    OutageCounts TakeCounts() { return std::exchange(m_counts, OutageCounts{}); }

    // Forgets every entry (they will not be stored); the counts stay.
    void Clear() { m_entries.clear(); }

private:
    std::size_t m_capacity;
    std::deque<T> m_entries;
    OutageCounts m_counts;
};

}  // namespace ostrel
