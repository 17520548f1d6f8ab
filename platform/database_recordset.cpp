// CRecordset's own operations: opening a set on its table, the moves, and
// the changes. The SQL, the walk over pages and the binding of values live
// in database_recordset_sql, _page and _binding.
#include <algorithm>
#include <vector>

#include "platform/database.h"
#include "platform/database_recordset_binding.h"
#include "platform/database_recordset_page.h"
#include "platform/database_recordset_sql.h"
#include "platform/odbc_connection.h"
#include "platform/odbc_field_exchange.h"
#include "platform/odbc_handle.h"
#include "platform/odbc_text.h"

namespace ostrel {

using odbc::Cell;

namespace {

// Returned rather than thrown, so that the throw stands at the place that found the missing row.
CDBException NoCurrentRecord() {
    return CDBException("No current record.", "State:24000,Native:0,Origin:");
}

CDBException NotOpen() {
    return CDBException("The record set is not open.", "State:24000,Native:0,Origin:");
}

}  // namespace

// State behind the public class. Open fills fields, sql and walk together; the moves and changes
// check open before using them, while IsBOF and IsEOF ask the walk directly.
struct CRecordset::Impl {
    enum class EditMode { None, Add, Change };

    bool open = false;
    // Each entry points at this record set's own members, so WriteMembers through it changes what
    // the caller sees.
    std::vector<FieldBinding> fields;
    odbc::RecordsetSql sql;
    // The date range that the next Open takes, and the one in force since
    // the last Open.
    odbc::DateRange requestedRange, range;
    odbc::RecordsetWalk walk;
    // Add after AddNew, Change after Edit. Update refuses None, and a move, Close or finished
    // change returns to None.
    EditMode mode = EditMode::None;
    std::vector<Cell> saved;  // members before AddNew

    void RequireCurrent() const {
        if (!walk.HasCurrent()) throw NoCurrentRecord();
    }

    // Runs a statement without results, with the given parameters; returns
    // the rows it affected.
    static long Execute(CDatabase::Impl& db, const std::string& statement, odbc::Params& params) {
        SQLHSTMT stmt = db.Prepared(statement);
        // Stands before Bind, so the cached statement loses its pointers into params even when a
        // later call throws.
        odbc::StatementUse use(stmt);
        params.Bind(stmt);
        SQLRETURN rc = SQLExecute(stmt);
        // ODBC 3 reports an update or delete that touched no row as SQL_NO_DATA; here that is a
        // count of 0.
        if (rc == SQL_NO_DATA) return 0;
        odbc::CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLExecute");
        SQLLEN rows = 0;
        odbc::CheckOdbc(SQLRowCount(stmt, &rows), SQL_HANDLE_STMT, stmt, "SQLRowCount");
        // SQLRowCount may give -1 for an unknown count. It becomes 0, which Update and Delete take
        // as no row affected.
        return static_cast<long>(std::max<SQLLEN>(rows, 0));
    }
};

CRecordset::CRecordset(CDatabase* database)
    : m_pDatabase(database), m_impl(std::make_unique<Impl>()) {}

CRecordset::~CRecordset() = default;

// Closes first and sets open last, so a failure on the way leaves the set closed. The fields are
// collected anew each time, since the statements and the buffers are built from them.
void CRecordset::Open(OpenType) {
    Close();
    if (m_pDatabase == nullptr || !m_pDatabase->IsOpen()) {
        throw CDBException("The database connection is not open.", "State:08003,Native:0,Origin:");
    }
    Impl& rs = *m_impl;
    CFieldExchange fx;
    DoFieldExchange(&fx);
    rs.fields = std::move(fx.fields);
    m_nFields = static_cast<int>(rs.fields.size());
    rs.range = {};
    // Must follow DoFieldExchange, because the range's column is looked for among the fields just
    // collected.
    if (!rs.requestedRange.Empty()) rs.requestedRange.RequireDateColumn(rs.fields);
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    const std::string tableName = GetDefaultSQL();
    db.Run([&] {
        rs.sql = odbc::OpenRecordsetSql(db, tableName, rs.fields, !db.ReadOnly(), rs.requestedRange,
                                        rs.range);
        // Setup takes both the statements and the range in force, so it comes after
        // OpenRecordsetSql and before the first move.
        rs.walk.Setup(rs.fields, rs.sql, rs.range, db.WideText());
        rs.walk.MoveFirst(db);
    });
    rs.open = true;
}

// Leaves requestedRange alone, so a range set before Open survives the Close inside Open. The
// members keep their values.
void CRecordset::Close() {
    m_impl->open = false;
    m_impl->walk.Reset();
    m_impl->mode = Impl::EditMode::None;
}

bool CRecordset::IsOpen() const {
    return m_impl->open;
}

// Like the other moves, drops a pending AddNew or Edit without writing it to the table.
void CRecordset::MoveFirst() {
    if (!m_impl->open) throw NotOpen();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    m_impl->mode = Impl::EditMode::None;
    db.Run([&] { m_impl->walk.MoveFirst(db); });
}

void CRecordset::MoveNext() {
    if (!m_impl->open) throw NotOpen();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    m_impl->mode = Impl::EditMode::None;
    db.Run([&] { m_impl->walk.MoveNext(db); });
}

void CRecordset::MoveLast() {
    if (!m_impl->open) throw NotOpen();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    m_impl->mode = Impl::EditMode::None;
    db.Run([&] { m_impl->walk.MoveLast(db); });
}

void CRecordset::MovePrev() {
    if (!m_impl->open) throw NotOpen();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    m_impl->mode = Impl::EditMode::None;
    db.Run([&] { m_impl->walk.MovePrev(db); });
}

bool CRecordset::IsBOF() const {
    return m_impl->walk.IsBOF();
}

bool CRecordset::IsEOF() const {
    return m_impl->walk.IsEOF();
}

void CRecordset::AddNew() {
    if (!m_impl->open) throw NotOpen();
    // A second AddNew in a row finds the members already blanked; saved then keeps the values from
    // before the first one.
    if (m_impl->mode != Impl::EditMode::Add) m_impl->saved = odbc::ReadMembers(m_impl->fields);
    m_impl->mode = Impl::EditMode::Add;
    // A new row starts empty: texts "", numbers 0.
    const std::vector<Cell> empty(m_impl->fields.size());
    // A default Cell has null false, so the null flags are cleared along with the values.
    odbc::WriteMembers(m_impl->fields, empty.data());
}

// Only marks the mode. Update reads the members later, so changes made to them before or after
// this call are both stored.
void CRecordset::Edit() {
    if (!m_impl->open) throw NotOpen();
    m_impl->RequireCurrent();
    m_impl->mode = Impl::EditMode::Change;
}

// Writes all bound fields, changed or not, through the insert or the update statement. If the
// statement throws, mode and members stay as they are, so the caller can correct a value and call
// Update again.
void CRecordset::Update() {
    if (!m_impl->open) throw NotOpen();
    Impl& rs = *m_impl;
    if (rs.mode == Impl::EditMode::None) {
        throw CDBException("Update without AddNew or Edit.", "State:HY010,Native:0,Origin:");
    }
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    std::vector<Cell> cells = odbc::ReadMembers(rs.fields);
    const long rows = db.Run([&] {
        odbc::Params params(db.WideText());
        for (std::size_t i = 0; i < rs.fields.size(); ++i) params.AddCell(rs.fields[i], cells[i]);
        if (rs.mode == Impl::EditMode::Add) return Impl::Execute(db, rs.sql.insert, params);
        rs.RequireCurrent();
        // Markers are filled by position: the field values go first and the key last, as the
        // update statement needs them.
        params.AddBigInt(rs.walk.CurrentId());
        return Impl::Execute(db, rs.sql.update, params);
    });
    // The row has gone from the table since it was read. The walk is told and the edit ended
    // before the throw, so a repeated Update does not try the same row again.
    if (rs.mode == Impl::EditMode::Change && rows == 0) {
        rs.walk.CurrentDeleted();
        rs.mode = Impl::EditMode::None;
        throw CDBException::NoRowsAffected();
    }
    if (rs.mode == Impl::EditMode::Add) {
        // The set stays on the row that was current before AddNew.
        odbc::WriteMembers(rs.fields, rs.saved.data());
    } else {
        // What the table now holds (texts cut as stored).
        for (std::size_t i = 0; i < rs.fields.size(); ++i) {
            if (rs.fields[i].kind == FieldKind::Text) {
                // The same cut as in Params::AddCell, so member and table agree: with maxLength 5,
                // "abcdefg" becomes "abcde" in both.
                cells[i].text =
                    odbc::Utf8Truncate(cells[i].text, std::max(rs.fields[i].maxLength, 0));
            }
        }
        rs.walk.CurrentChanged(cells);
        odbc::WriteMembers(rs.fields, cells.data());
    }
    rs.mode = Impl::EditMode::None;
}

void CRecordset::Delete() {
    if (!m_impl->open) throw NotOpen();
    Impl& rs = *m_impl;
    rs.RequireCurrent();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    const long rows = db.Run([&] {
        odbc::Params params(db.WideText());
        params.AddBigInt(rs.walk.CurrentId());
        return Impl::Execute(db, rs.sql.deleteRow, params);
    });
    // Done even when no row was affected, since the row is gone from the table either way; the
    // exception follows once the state is settled.
    rs.walk.CurrentDeleted();
    rs.mode = Impl::EditMode::None;
    if (rows == 0) throw CDBException::NoRowsAffected();
}

long CRecordset::GetRecordCount() {
    if (!m_impl->open) throw NotOpen();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    // Uses the range in force since the last Open, not one requested afterwards.
    return db.Run([&] { return odbc::CountRows(db, m_impl->sql.count, m_impl->range); });
}

// Seconds since 1970 UTC become local date-times here. A missing bound stays missing.
void CRecordset::SetDateRange(const std::string& column, std::optional<std::int64_t> from,
                              std::optional<std::int64_t> to) {
    const auto local = [](std::optional<std::int64_t> t) -> std::optional<odbc::LocalFields> {
        if (!t) return std::nullopt;
        return odbc::ToLocalFields(*t);
    };
    SetLocalDateRange(column, local(from), local(to));
}

// Only stores the request; an open set keeps its present range until it is opened again.
void CRecordset::SetLocalDateRange(const std::string& column, std::optional<odbc::LocalFields> from,
                                   std::optional<odbc::LocalFields> to) {
    m_impl->requestedRange = odbc::DateRange::Requested(column, from, to);
}

// Removes rows with one statement, limited by the range in force and the current key, and returns
// how many went. Unlike Delete, it does not throw on a count of 0.
long CRecordset::DeleteThroughCurrent() {
    if (!m_impl->open) throw NotOpen();
    Impl& rs = *m_impl;
    rs.RequireCurrent();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    long removed = db.Run([&] {
        odbc::Params params(db.WideText());
        // The range's values must be added before the key, in the order of the statement's
        // markers.
        rs.range.AddParams(params);
        params.AddBigInt(rs.walk.CurrentId());
        return Impl::Execute(db, rs.sql.deleteThrough, params);
    });
    rs.walk.DeletedThroughCurrent();
    rs.mode = Impl::EditMode::None;
    return removed;
}

}  // namespace ostrel
