#include "platform/database_recordset_page.h"

#include <algorithm>

#include "platform/odbc_handle.h"

namespace ostrel::odbc {

namespace {

// Rows fetched after a jump to either end, and while walking on. A walk
// that goes on in one direction fetches ever larger pages, up to
// kMaxWalkPage rows.
constexpr int kJumpPage = 32;
constexpr int kWalkPage = 256;
constexpr int kMaxWalkPage = 1024;

}  // namespace

Cell* Page::Append(std::int64_t id) {
    m_ids.push_back(id);
    if (m_cells.size() < m_ids.size() * m_width) m_cells.resize(m_ids.size() * m_width);
    return Cells(m_ids.size() - 1);
}

void Page::Reverse() {
    std::reverse(m_ids.begin(), m_ids.end());
    for (std::size_t i = 0, j = Size(); i + 1 < j; ++i, --j) {
        std::swap_ranges(Cells(i), Cells(i) + m_width, Cells(j - 1));
    }
}

std::size_t Page::LowerBound(std::int64_t id) const {
    return static_cast<std::size_t>(std::lower_bound(m_ids.begin(), m_ids.end(), id) -
                                    m_ids.begin());
}

std::size_t Page::UpperBound(std::int64_t id) const {
    return static_cast<std::size_t>(std::upper_bound(m_ids.begin(), m_ids.end(), id) -
                                    m_ids.begin());
}

std::optional<std::size_t> Page::Find(std::int64_t id) const {
    std::size_t at = LowerBound(id);
    if (at < Size() && m_ids[at] == id) return at;
    return std::nullopt;
}

void Page::Erase(std::size_t i) {
    m_ids.erase(m_ids.begin() + static_cast<std::ptrdiff_t>(i));
    std::rotate(m_cells.begin() + static_cast<std::ptrdiff_t>(i * m_width),
                m_cells.begin() + static_cast<std::ptrdiff_t>((i + 1) * m_width), m_cells.end());
}

void RecordsetWalk::Setup(const std::vector<FieldBinding>& fields, const RecordsetSql& sql,
                          const DateRange& range, bool wideText) {
    m_fields = &fields;
    m_sql = &sql;
    m_range = &range;
    m_wide = wideText;
    m_block.Setup(fields, wideText);
    Reset();
}

void RecordsetWalk::Reset() {
    m_page.Free();
    m_page.Reset(m_fields ? m_fields->size() : 0);
    m_where = Where::BeforeFirst;
    m_bof = m_eof = true;
    m_deleted = false;
    m_walkDirection = 0;
    m_walkLimit = kWalkPage;
    m_lastSeen.reset();
}

void RecordsetWalk::MoveFirst(CDatabase::Impl& db) {
    Fetch(db, Query::First, std::nullopt, kJumpPage);
    SetEnds(false);
}

void RecordsetWalk::MoveLast(CDatabase::Impl& db) {
    Fetch(db, Query::Last, std::nullopt, kJumpPage);
    SetEnds(true);
}

// After a jump to either end: an empty set sets both flags.
void RecordsetWalk::SetEnds(bool atLast) {
    m_walkDirection = 0;
    if (m_page.Empty()) {
        m_where = Where::BeforeFirst;
        m_bof = m_eof = true;
        m_lastSeen.reset();
        return;
    }
    Show(atLast ? m_page.Size() - 1 : 0);
}

void RecordsetWalk::MoveNext(CDatabase::Impl& db) {
    if (m_where == Where::AfterLast) {
        m_eof = true;
        return;
    }
    if (m_where == Where::BeforeFirst) {
        MoveFirst(db);
        return;
    }
    if (!m_page.Empty() && m_page.FrontId() <= m_currentId && m_currentId < m_page.BackId()) {
        Show(m_page.UpperBound(m_currentId));
        return;
    }
    if (!Fetch(db, Query::Next, m_currentId, WalkLimit(+1))) {
        m_where = Where::AfterLast;
        m_lastSeen = m_currentId;
        m_eof = true;
        m_bof = false;
        return;
    }
    Show(0);
}

void RecordsetWalk::MovePrev(CDatabase::Impl& db) {
    if (m_where == Where::BeforeFirst) {
        m_bof = true;
        return;
    }
    if (m_where == Where::OnRow && !m_page.Empty() && m_page.FrontId() < m_currentId &&
        m_currentId <= m_page.BackId()) {
        Show(m_page.LowerBound(m_currentId) - 1);
        return;
    }
    bool found = false;
    if (m_where == Where::AfterLast && !m_lastSeen) {
        found = Fetch(db, Query::Last, std::nullopt, WalkLimit(-1));
    } else {
        std::int64_t before = m_where == Where::AfterLast ? *m_lastSeen + 1 : m_currentId;
        found = Fetch(db, Query::Prev, before, WalkLimit(-1));
    }
    if (!found) {
        m_where = Where::BeforeFirst;
        m_bof = true;
        return;
    }
    Show(m_page.Size() - 1);
}

void RecordsetWalk::CurrentDeleted() {
    if (auto at = m_page.Find(m_currentId)) m_page.Erase(*at);
    m_deleted = true;
}

void RecordsetWalk::DeletedThroughCurrent() {
    // The page held the current row and perhaps rows before it.
    m_page.Reset(m_fields->size());
    m_deleted = true;
}

void RecordsetWalk::CurrentChanged(const std::vector<Cell>& cells) {
    if (auto at = m_page.Find(m_currentId))
        std::copy(cells.begin(), cells.end(), m_page.Cells(*at));
}

void RecordsetWalk::Show(std::size_t index) {
    m_where = Where::OnRow;
    m_bof = m_eof = false;
    m_deleted = false;
    m_currentId = m_page.Id(index);
    WriteMembers(*m_fields, m_page.Cells(index));
}

// Rows for the next page of a walk in direction (+1 or -1).
int RecordsetWalk::WalkLimit(int direction) {
    if (m_walkDirection == direction) {
        m_walkLimit = std::min(m_walkLimit * 2, kMaxWalkPage);
    } else {
        m_walkDirection = direction;
        m_walkLimit = kWalkPage;
    }
    return m_walkLimit;
}

// Runs one of the four page queries into the page, ascending by key
// whatever the query's order; false when it found no row. A failure leaves
// the page empty.
bool RecordsetWalk::Fetch(CDatabase::Impl& db, Query query, std::optional<std::int64_t> anchor,
                          int limit) {
    const std::string& base = query == Query::First  ? m_sql->first
                              : query == Query::Next ? m_sql->next
                              : query == Query::Last ? m_sql->last
                                                     : m_sql->prev;
    const std::size_t width = m_fields->size();
    m_page.Reset(width);
    // The zone may have changed since the last page.
    m_localTime.Clear();
    try {
        std::vector<std::size_t> unread;  // rows with a text too long for the block
        {
            SQLHSTMT stmt = db.Prepared(base + " LIMIT " + std::to_string(limit));
            StatementUse use(stmt);
            Params params(m_wide);
            m_range->AddParams(params);
            if (anchor) params.AddBigInt(*anchor);
            params.Bind(stmt);
            BlockUse bound(stmt);
            m_block.Bind(stmt, static_cast<std::size_t>(limit));
            CheckOdbc(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
            for (;;) {
                SQLRETURN rc = SQLFetch(stmt);
                if (rc == SQL_NO_DATA) break;
                CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
                for (std::size_t r = 0; r < m_block.Fetched(); ++r) {
                    if (!m_block.Present(r)) {
                        // A row the driver could not convert: read on its
                        // own below, where the error surfaces.
                        unread.push_back(m_page.Size());
                        m_page.Append(m_block.Id(r));
                        continue;
                    }
                    Cell* cells = m_page.Append(m_block.Id(r));
                    if (!m_block.Read(r, cells, m_localTime)) unread.push_back(m_page.Size() - 1);
                }
            }
        }
        // Erasing from the back keeps the earlier indexes valid.
        for (auto it = unread.rbegin(); it != unread.rend(); ++it) {
            if (!ReadOne(db, m_page.Id(*it), m_page.Cells(*it))) m_page.Erase(*it);
        }
    } catch (...) {
        m_page.Reset(width);
        throw;
    }
    if (query == Query::Last || query == Query::Prev) m_page.Reverse();
    return !m_page.Empty();
}

// Reads the row with key id value by value; false when it is gone.
bool RecordsetWalk::ReadOne(CDatabase::Impl& db, std::int64_t id, Cell* cells) {
    SQLHSTMT stmt = db.Prepared(m_sql->row);
    StatementUse use(stmt);
    Params params(m_wide);
    params.AddBigInt(id);
    params.Bind(stmt);
    CheckOdbc(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) return false;
    CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
    ReadRow(stmt, *m_fields, m_wide, m_localTime, cells);
    return true;
}

}  // namespace ostrel::odbc
