// The walk of a record set over its rows. Page holds a few rows around the
// current one, ascending by key, as they were contiguous in the set when
// fetched; RecordsetWalk moves over the set with it, fetching a page by one
// of the four page queries (first, last, after or before a key) whenever a
// move leaves the page, and shows each row it reaches in the set's bound
// members. A walk that goes on in one direction fetches ever larger pages,
// so that long walks cost few queries; nothing else of the table is held.
// Not thread-safe; used on the thread of the set's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/database_recordset_binding.h"
#include "platform/database_recordset_sql.h"
#include "platform/odbc_connection.h"
#include "platform/odbc_local_time.h"

namespace ostrel::odbc {

// Rows of one page, ascending by key, their cells row after row in one
// vector. Cells keep their text buffers across fetches.
class Page {
public:
    void Reset(std::size_t width) {
        m_width = width;
        m_ids.clear();
    }
    std::size_t Size() const { return m_ids.size(); }
    bool Empty() const { return m_ids.empty(); }
    std::int64_t Id(std::size_t i) const { return m_ids[i]; }
    std::int64_t FrontId() const { return m_ids.front(); }
    std::int64_t BackId() const { return m_ids.back(); }
    Cell* Cells(std::size_t i) { return m_cells.data() + i * m_width; }
    const Cell* Cells(std::size_t i) const { return m_cells.data() + i * m_width; }

    // Appends a row and returns its cells (values of an earlier row there).
    Cell* Append(std::int64_t id);
    void Reverse();
    // The first row whose key is not below id.
    std::size_t LowerBound(std::int64_t id) const;
    // The first row whose key is above id.
    std::size_t UpperBound(std::int64_t id) const;
    // The index of the row with key id, if the page holds it.
    std::optional<std::size_t> Find(std::int64_t id) const;
    void Erase(std::size_t i);
    void Free() {
        m_ids = {};
        m_cells = {};
    }

private:
    std::size_t m_width = 0;
    std::vector<std::int64_t> m_ids;
    std::vector<Cell> m_cells;  // at least Size() * m_width
};

class RecordsetWalk {
public:
    // The set's fields (whose members show each row), statements and date
    // range; all three outlive the walk's use. Starts before the first row.
    void Setup(const std::vector<FieldBinding>& fields, const RecordsetSql& sql,
               const DateRange& range, bool wideText);
    // Back to before the first row, the page freed.
    void Reset();

    void MoveFirst(CDatabase::Impl& db);
    void MoveLast(CDatabase::Impl& db);
    void MoveNext(CDatabase::Impl& db);
    void MovePrev(CDatabase::Impl& db);
    bool IsBOF() const { return m_bof; }
    bool IsEOF() const { return m_eof; }

    // Whether there is a current row (a row reached and not deleted since).
    bool HasCurrent() const { return m_where == Where::OnRow && !m_deleted; }
    std::int64_t CurrentId() const { return m_currentId; }
    // The current row was deleted: no current row until the next move,
    // which goes on from its place.
    void CurrentDeleted();
    // The current row and every row before it were deleted.
    void DeletedThroughCurrent();
    // The current row now holds cells.
    void CurrentChanged(const std::vector<Cell>& cells);

private:
    enum class Where { BeforeFirst, OnRow, AfterLast };
    enum class Query { First, Next, Last, Prev };

    void Show(std::size_t index);
    void SetEnds(bool atLast);
    int WalkLimit(int direction);
    bool Fetch(CDatabase::Impl& db, Query query, std::optional<std::int64_t> anchor, int limit);
    bool ReadOne(CDatabase::Impl& db, std::int64_t id, Cell* cells);

    const std::vector<FieldBinding>* m_fields = nullptr;
    const RecordsetSql* m_sql = nullptr;
    const DateRange* m_range = nullptr;
    bool m_wide = false;

    Page m_page;
    BlockReader m_block;
    LocalTimeCache m_localTime;
    // The direction of the walk that fetched the page (+1, -1; 0 after a
    // jump) and the size of its next page.
    int m_walkDirection = 0;
    int m_walkLimit = 0;
    Where m_where = Where::BeforeFirst;
    bool m_bof = true, m_eof = true;
    std::int64_t m_currentId = 0;            // OnRow: the current row (perhaps deleted)
    bool m_deleted = false;                  // the current row was deleted
    std::optional<std::int64_t> m_lastSeen;  // AfterLast: the row before the end
};

}  // namespace ostrel::odbc
