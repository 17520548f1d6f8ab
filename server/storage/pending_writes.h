// CPendingWrites: the entries handed to a database worker that are not in
// their table yet, in order, in a bounded queue, with the counts of one
// outage (entries written late, entries dropped because the queue was full).
// It is both the hand-over and the waiting room: the UI thread queues, the
// worker writes from the front.
//
// Queue appends at the back; a full queue drops its oldest entry first (never
// one being written). Flush writes from the front, oldest first, a batch in
// one transaction, and removes the entries only once the commit has
// returned; the first failure ends the flush with them still queued. New
// entries always go behind the queued ones, so a table keeps insertion order
// = time order.
//
// Exactly once when the outcome of a commit is unknown: a commit that fails
// because the connection was lost may have been stored all the same (the
// server got it, its answer was lost). Before the next Flush writes that
// batch again, it asks whether the table's newest row is the batch's last
// entry, and takes the batch as stored if so (a transaction is stored whole
// or not at all). A last entry equal to the entry before it cannot be told
// apart from it: the batch is then written again (a duplicate rather than a
// lost row).
//
// Late entries: those waiting when an outage began (BeginOutage) and those
// queued until the database answers again (EndOutage); only they count as
// written late.
//
// Header-only. Owns its entries. Thread-safe: any thread queues and reads;
// one thread (the worker) flushes. No lock is held while entries are written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/database.h"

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

    // Writes at most maxEntries of the queued entries, oldest first, in one
    // transaction of database: write(const T&) stores one and throws when it
    // cannot. They leave the queue once the commit has returned; when any
    // step throws, the transaction is rolled back and the exception reaches
    // the caller with all of them still queued. After a failure that lost the
    // connection (the commit may have been stored all the same), the next
    // Flush first asks isNewest(const T&) (which may throw too) whether the
    // table's newest row is the last entry of that transaction, and takes the
    // transaction as stored if so. Returns how many entries were stored.
    template <class Write, class IsNewest>
    std::size_t Flush(CDatabase& database, Write&& write, IsNewest&& isNewest,
                      std::size_t maxEntries = 200) {
        std::vector<Entry> batch = TakeFront(maxEntries);
        if (batch.empty()) return 0;
        try {
            if (const std::size_t stored = StoredBefore(batch, isNewest)) {
                Written(batch, stored);
                return stored;
            }
            database.BeginTrans();
            for (const Entry& entry : batch) write(entry.second);
            database.CommitTrans();
        } catch (...) {
            if (database.ConnectionLost()) m_uncertain = {batch.front().first, batch.back().first};
            database.Rollback();
            Release();
            throw;
        }
        Written(batch, batch.size());
        return batch.size();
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
    // The sequence number (1, 2, ... in queueing order) of the last entry
    // queued (0: none yet).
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
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(m_inFlight, m_entries.size())),
                        m_entries.end());
    }

private:
    using Entry = std::pair<std::uint64_t, T>;

    // Drops the oldest entry that is not being written; false when there is none.
    bool DropOldest() {
        const std::size_t index = m_inFlight;
        if (m_entries.size() <= index) return false;
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
        ++m_counts.dropped;
        return true;
    }
    std::vector<Entry> TakeFront(std::size_t count) {
        std::lock_guard lock(m_mutex);
        const std::size_t n = std::min(count, m_entries.size());
        m_inFlight = n;
        return std::vector<Entry>(m_entries.begin(),
                                  m_entries.begin() + static_cast<std::ptrdiff_t>(n));
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_inFlight = 0;
    }
    // How many entries at the front of batch a transaction whose outcome is
    // unknown has stored: all of its entries, or none.
    template <class IsNewest>
    std::size_t StoredBefore(const std::vector<Entry>& batch, IsNewest& isNewest) {
        if (!m_uncertain || m_uncertain->first != batch.front().first) {
            m_uncertain.reset();
            return 0;
        }
        const std::uint64_t last = m_uncertain->second;
        std::size_t end = 0;
        while (end < batch.size() && batch[end].first <= last) ++end;
        if (end == 0 || batch[end - 1].first != last) {
            m_uncertain.reset();
            return 0;
        }
        // An entry equal to the one before it cannot be told from it.
        const T& newest = batch[end - 1].second;
        const T* before = end >= 2 ? &batch[end - 2].second
                                   : (m_lastWritten ? &*m_lastWritten : nullptr);
        const bool stored = !(before != nullptr && *before == newest) && isNewest(newest);
        m_uncertain.reset();
        return stored ? end : 0;
    }
    void Written(const std::vector<Entry>& batch, std::size_t count) {
        std::lock_guard lock(m_mutex);
        m_inFlight = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t seq = batch[i].first;
            if (!m_entries.empty() && m_entries.front().first == seq) m_entries.pop_front();
            if (seq <= m_lateThrough) ++m_counts.written;
        }
        if (count > 0) m_lastWritten = batch[count - 1].second;
    }

    mutable std::mutex m_mutex;
    std::size_t m_capacity;
    std::deque<Entry> m_entries;
    OutageCounts m_counts;
    std::uint64_t m_lastSeq = 0;
    std::uint64_t m_lateThrough = 0;  // entries up to this one count as late
    bool m_outage = false;
    std::size_t m_inFlight = 0;  // entries at the front being written
    // Only the flushing thread uses these two.
    // The first and last entries of a transaction that may have been stored.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> m_uncertain;
    std::optional<T> m_lastWritten;
};

}  // namespace ostrel
