// CPendingWrites: the entries handed to a database worker that are not in
// their table yet, in order, in a bounded queue, with the counts of one
// outage (entries written late, entries dropped because the queue was full).
// It is both the hand-over and the waiting room: the UI thread queues, the
// worker writes from the front.
//
// Queue appends at the back; a full queue drops its oldest entry first (never
// one being written, nor one of a batch whose outcome is unknown). Flush
// writes from the front, oldest first, a batch in one transaction, and
// removes the entries only once the commit has returned; the first failure
// ends the flush with them still queued. New entries always go behind the
// queued ones, so a table keeps insertion order = time order.
//
// Exactly once by identity: every batch has a number, and its transaction
// also writes that number as the writer's mark (CBatchMarker). Only a commit
// that was sent and whose answer was lost with the connection leaves the
// batch's outcome unknown (any other failure rolls it back); before the next
// Flush writes anything, it asks the marker whether that batch's mark is
// stored, and takes the batch as stored if so. Without a marker (it could
// not be made) the batch is written again: a duplicate rather than a loss.
// What the table holds is never compared, so equal entries stay apart.
//
// Late entries: those waiting when an outage began (BeginOutage) and those
// queued until the database answers again (EndOutage); only those that a
// later Flush writes count as written late (a batch found stored was written
// in time).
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
#include "server/storage/batch_marker.h"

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
    // cannot; marker (when open) marks the batch in the same transaction.
    // They leave the queue once the commit has returned; when any step
    // throws, the transaction is rolled back and the exception reaches the
    // caller with all of them still queued. When the last commit's answer
    // was lost, marker first tells whether that batch is stored (and may
    // throw too: the question is then asked again next time). Returns how
    // many entries were stored.
    template <class Write>
    std::size_t Flush(CDatabase& database, Write&& write, CBatchMarker& marker,
                      std::size_t maxEntries = 200) {
        std::vector<Entry> batch = TakeFront(maxEntries);
        if (batch.empty()) return 0;
        bool commitSent = false;
        std::uint32_t number = 0;
        try {
            if (const std::size_t stored = StoredBefore(batch, marker)) {
                Written(batch, stored, false);
                return stored;
            }
            number = ++m_lastBatch;
            if (number == 0) number = ++m_lastBatch;  // 0 is the mark of no batch
            database.BeginTrans();
            for (const Entry& entry : batch) write(entry.second);
            if (marker.IsOpen()) marker.Mark(number);
            commitSent = true;
            database.CommitTrans();
        } catch (...) {
            if (commitSent && database.ConnectionLost()) {
                m_uncertain = Uncertain{number, batch.front().first, batch.back().first};
                SetHeld(batch.size());
            }
            database.Rollback();
            Release();
            throw;
        }
        Written(batch, batch.size(), true);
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
        m_held = 0;
        m_entries.erase(
            m_entries.begin() + static_cast<std::ptrdiff_t>(std::min(m_inFlight, m_entries.size())),
            m_entries.end());
    }

private:
    using Entry = std::pair<std::uint64_t, T>;

    // The entries of a batch whose outcome is unknown, at the front.
    struct Uncertain {
        std::uint32_t number = 0;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };

    // Drops the oldest entry that is not being written nor held; false when
    // there is none.
    bool DropOldest() {
        const std::size_t index = std::max(m_inFlight, m_held);
        if (m_entries.size() <= index) return false;
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
        ++m_counts.dropped;
        return true;
    }
    std::vector<Entry> TakeFront(std::size_t count) {
        std::lock_guard lock(m_mutex);
        const std::size_t n = std::min(std::max(count, m_held), m_entries.size());
        m_inFlight = n;
        return std::vector<Entry>(m_entries.begin(),
                                  m_entries.begin() + static_cast<std::ptrdiff_t>(n));
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_inFlight = 0;
    }
    void SetHeld(std::size_t count) {
        std::lock_guard lock(m_mutex);
        m_held = count;
    }
    // How many entries at the front of batch the batch whose outcome is
    // unknown has stored: all of its entries, or none (then it is written
    // again, with the entries behind it).
    std::size_t StoredBefore(const std::vector<Entry>& batch, CBatchMarker& marker) {
        if (!m_uncertain) return 0;
        const Uncertain uncertain = *m_uncertain;
        const bool stored = marker.IsOpen() && marker.Holds(uncertain.number);
        m_uncertain.reset();
        SetHeld(0);
        if (!stored) return 0;
        std::size_t end = 0;
        while (end < batch.size() && batch[end].first <= uncertain.last) ++end;
        return end;
    }
    // count entries at the front of batch are stored; late: by this Flush.
    void Written(const std::vector<Entry>& batch, std::size_t count, bool late) {
        std::lock_guard lock(m_mutex);
        m_inFlight = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t seq = batch[i].first;
            if (!m_entries.empty() && m_entries.front().first == seq) m_entries.pop_front();
            if (late && seq <= m_lateThrough) ++m_counts.written;
        }
    }

    mutable std::mutex m_mutex;
    std::size_t m_capacity;
    std::deque<Entry> m_entries;
    OutageCounts m_counts;
    std::uint64_t m_lastSeq = 0;
    std::uint64_t m_lateThrough = 0;  // entries up to this one count as late
    bool m_outage = false;
    std::size_t m_inFlight = 0;  // entries at the front being written
    std::size_t m_held = 0;      // entries at the front whose batch is uncertain
    // Only the flushing thread uses these two.
    std::uint32_t m_lastBatch = 0;  // the number of the last batch (wraps)
    std::optional<Uncertain> m_uncertain;
};

}  // namespace ostrel
