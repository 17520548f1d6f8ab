#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>

#include "platform/database.h"
#include "platform/odbc_connection.h"
#include "platform/odbc_field_exchange.h"
#include "platform/odbc_text.h"

namespace ostrel {

namespace {

// Rows fetched after a jump to either end, and while walking on.
constexpr int kJumpPage = 32;
constexpr int kWalkPage = 256;

// One column value of a row, whatever its kind.
struct Cell {
    std::int64_t number = 0;  // Int, Byte, Date
    float real = 0;           // Single
    std::string text;         // Text
};

struct Row {
    std::int64_t id = 0;
    std::vector<Cell> cells;
};

bool IdLess(const Row& row, std::int64_t id) {
    return row.id < id;
}

CDBException NoCurrentRecord() {
    return CDBException("No current record.", "State:24000,Native:0,Origin:");
}

CDBException NotOpen() {
    return CDBException("The record set is not open.", "State:24000,Native:0,Origin:");
}

SQL_TIMESTAMP_STRUCT ToLocalTimestamp(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
    ts.month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
    ts.day = static_cast<SQLUSMALLINT>(local.tm_mday);
    ts.hour = static_cast<SQLUSMALLINT>(local.tm_hour);
    ts.minute = static_cast<SQLUSMALLINT>(local.tm_min);
    ts.second = static_cast<SQLUSMALLINT>(local.tm_sec);
    return ts;
}

std::int64_t FromLocalTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
    std::tm local{};
    local.tm_year = ts.year - 1900;
    local.tm_mon = ts.month - 1;
    local.tm_mday = ts.day;
    local.tm_hour = ts.hour;
    local.tm_min = ts.minute;
    local.tm_sec = ts.second;
    local.tm_isdst = -1;  // let the time zone rules decide
    return static_cast<std::int64_t>(std::mktime(&local));
}

// Parameter values of one statement execution, kept at stable addresses
// until the statement has run.
class Params {
public:
    explicit Params(bool wideText) : m_wide(wideText) {}

    void AddBigInt(std::int64_t value) {
        Param& p = m_params.emplace_back();
        p.bigint = value;
        Set(p, SQL_C_SBIGINT, SQL_BIGINT, 19, &p.bigint, sizeof p.bigint);
    }
    void AddCell(const FieldBinding& field, const Cell& cell) {
        Param& p = m_params.emplace_back();
        switch (field.kind) {
            case FieldKind::Text: {
                // Texts longer than the column are cut to its length.
                std::string text = odbc::Utf8Truncate(cell.text, std::max(field.maxLength, 0));
                SQLULEN size = std::max<SQLULEN>(1, static_cast<SQLULEN>(field.maxLength));
                if (m_wide) {
                    p.wide = odbc::Utf8ToUtf16(text);
                    SQLLEN bytes = static_cast<SQLLEN>(p.wide.size() * sizeof(char16_t));
                    Set(p, SQL_C_WCHAR, SQL_WVARCHAR, size, p.wide.data(), bytes);
                } else {
                    p.text = std::move(text);
                    Set(p, SQL_C_CHAR, SQL_VARCHAR, std::max<SQLULEN>(size, p.text.size()),
                        p.text.data(), static_cast<SQLLEN>(p.text.size()));
                }
                break;
            }
            case FieldKind::Int:
                p.integer = static_cast<SQLINTEGER>(cell.number);
                Set(p, SQL_C_SLONG, SQL_INTEGER, 10, &p.integer, sizeof p.integer);
                break;
            case FieldKind::Byte:
                p.small = static_cast<SQLSMALLINT>(cell.number);
                Set(p, SQL_C_SSHORT, SQL_SMALLINT, 5, &p.small, sizeof p.small);
                break;
            case FieldKind::Single:
                p.real = cell.real;
                Set(p, SQL_C_FLOAT, SQL_REAL, 7, &p.real, sizeof p.real);
                break;
            case FieldKind::Date:
                p.timestamp = ToLocalTimestamp(cell.number);
                Set(p, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, &p.timestamp,
                    sizeof p.timestamp);
                break;
        }
    }
    void Bind(SQLHSTMT stmt) {
        SQLUSMALLINT number = 1;
        for (Param& p : m_params) {
            odbc::CheckOdbc(
                SQLBindParameter(stmt, number++, SQL_PARAM_INPUT, p.cType, p.sqlType, p.columnSize,
                                 0, p.buffer, p.bufferLength, &p.indicator),
                SQL_HANDLE_STMT, stmt, "SQLBindParameter");
        }
    }

private:
    struct Param {
        SQLSMALLINT cType = 0, sqlType = 0;
        SQLULEN columnSize = 0;
        SQLPOINTER buffer = nullptr;
        SQLLEN bufferLength = 0, indicator = 0;
        SQLBIGINT bigint = 0;
        SQLINTEGER integer = 0;
        SQLSMALLINT small = 0;
        SQLREAL real = 0;
        SQL_TIMESTAMP_STRUCT timestamp{};
        std::string text;
        std::u16string wide;
    };
    static void Set(Param& p, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                    void* buffer, SQLLEN length) {
        p.cType = cType, p.sqlType = sqlType, p.columnSize = columnSize;
        p.buffer = buffer, p.bufferLength = length, p.indicator = length;
    }

    bool m_wide;
    std::deque<Param> m_params;  // stable addresses
};

// Closes the cursor and drops the parameters of a cached statement when a
// call ends, also by an exception.
class StatementUse {
public:
    explicit StatementUse(SQLHSTMT stmt) : m_stmt(stmt) {}
    ~StatementUse() {
        SQLFreeStmt(m_stmt, SQL_CLOSE);
        SQLFreeStmt(m_stmt, SQL_RESET_PARAMS);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    SQLHSTMT m_stmt;
};

void GetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, void* buffer, SQLLEN size,
             SQLLEN* indicator) {
    odbc::CheckOdbc(SQLGetData(stmt, column, cType, buffer, size, indicator), SQL_HANDLE_STMT, stmt,
                    "SQLGetData");
}

std::string GetText(SQLHSTMT stmt, SQLUSMALLINT column, bool wide) {
    if (wide) {
        std::u16string out;
        char16_t chunk[512];
        for (;;) {
            SQLLEN indicator = 0;
            SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, chunk, sizeof chunk, &indicator);
            if (rc == SQL_NO_DATA) break;
            odbc::CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLGetData");
            if (indicator == SQL_NULL_DATA) break;
            std::size_t room = sizeof chunk / sizeof chunk[0] - 1;
            std::size_t got = indicator == SQL_NO_TOTAL || indicator / 2 > static_cast<SQLLEN>(room)
                                  ? room
                                  : static_cast<std::size_t>(indicator / 2);
            out.append(chunk, got);
            if (rc == SQL_SUCCESS) break;
        }
        return odbc::Utf16ToUtf8(out);
    }
    std::string out;
    char chunk[1024];
    for (;;) {
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, chunk, sizeof chunk, &indicator);
        if (rc == SQL_NO_DATA) break;
        odbc::CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLGetData");
        if (indicator == SQL_NULL_DATA) break;
        std::size_t room = sizeof chunk - 1;
        std::size_t got = indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(room)
                              ? room
                              : static_cast<std::size_t>(indicator);
        out.append(chunk, got);
        if (rc == SQL_SUCCESS) break;
    }
    return out;
}

}  // namespace

struct CRecordset::Impl {
    enum class Where { BeforeFirst, OnRow, AfterLast };
    enum class EditMode { None, Add, Change };
    enum class Query { First, Next, Last, Prev };

    CDatabase::Impl& Db(CDatabase* db) { return db->GetImpl(); }

    bool open = false;
    std::vector<FieldBinding> fields;
    std::string sqlFirst, sqlNext, sqlLast, sqlPrev, sqlInsert, sqlUpdate, sqlDelete, sqlCount;

    // A few rows around the current one, ascending by key; they were
    // contiguous in the table when fetched.
    std::vector<Row> page;
    Where where = Where::BeforeFirst;
    bool bof = true, eof = true;
    std::int64_t currentId = 0;            // OnRow: the current row (perhaps deleted)
    bool deleted = false;                  // the current row was deleted
    std::optional<std::int64_t> lastSeen;  // AfterLast: the row before the end
    EditMode mode = EditMode::None;
    std::vector<Cell> saved;  // members before AddNew

    std::vector<Cell> ReadMembers() const {
        std::vector<Cell> cells(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FieldBinding& f = fields[i];
            switch (f.kind) {
                case FieldKind::Text:
                    cells[i].text = *static_cast<std::string*>(f.member);
                    break;
                case FieldKind::Int:
                    cells[i].number = *static_cast<std::int32_t*>(f.member);
                    break;
                case FieldKind::Byte:
                    cells[i].number = *static_cast<std::uint8_t*>(f.member);
                    break;
                case FieldKind::Single:
                    cells[i].real = *static_cast<float*>(f.member);
                    break;
                case FieldKind::Date:
                    cells[i].number = *static_cast<std::int64_t*>(f.member);
                    break;
            }
        }
        return cells;
    }

    void WriteMembers(const std::vector<Cell>& cells) const {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FieldBinding& f = fields[i];
            const Cell& c = cells[i];
            switch (f.kind) {
                case FieldKind::Text:
                    *static_cast<std::string*>(f.member) = c.text;
                    break;
                case FieldKind::Int:
                    *static_cast<std::int32_t*>(f.member) = static_cast<std::int32_t>(c.number);
                    break;
                case FieldKind::Byte:
                    *static_cast<std::uint8_t*>(f.member) = static_cast<std::uint8_t>(c.number);
                    break;
                case FieldKind::Single:
                    *static_cast<float*>(f.member) = c.real;
                    break;
                case FieldKind::Date:
                    *static_cast<std::int64_t*>(f.member) = c.number;
                    break;
            }
        }
    }

    void Show(const Row& row) {
        where = Where::OnRow;
        bof = eof = false;
        deleted = false;
        currentId = row.id;
        mode = EditMode::None;
        WriteMembers(row.cells);
    }

    // Runs one of the four page queries; rows come back in the query's order.
    std::vector<Row> Fetch(CDatabase::Impl& db, Query query, std::optional<std::int64_t> anchor,
                           int limit) {
        const std::string& base = query == Query::First  ? sqlFirst
                                  : query == Query::Next ? sqlNext
                                  : query == Query::Last ? sqlLast
                                                         : sqlPrev;
        std::string sql = base + " LIMIT " + std::to_string(limit);
        SQLHSTMT stmt = db.Prepared(sql);
        StatementUse use(stmt);
        Params params(db.WideText());
        if (anchor) params.AddBigInt(*anchor);
        params.Bind(stmt);
        odbc::CheckOdbc(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
        std::vector<Row> rows;
        for (;;) {
            SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            odbc::CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
            rows.push_back(ReadRow(db, stmt));
        }
        return rows;
    }

    Row ReadRow(CDatabase::Impl& db, SQLHSTMT stmt) const {
        Row row;
        SQLLEN indicator = 0;
        SQLBIGINT id = 0;
        GetData(stmt, 1, SQL_C_SBIGINT, &id, sizeof id, &indicator);
        row.id = id;
        row.cells.resize(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto column = static_cast<SQLUSMALLINT>(i + 2);
            Cell& cell = row.cells[i];
            switch (fields[i].kind) {
                case FieldKind::Text:
                    cell.text = GetText(stmt, column, db.WideText());
                    break;
                case FieldKind::Int: {
                    SQLINTEGER v = 0;
                    GetData(stmt, column, SQL_C_SLONG, &v, sizeof v, &indicator);
                    cell.number = indicator == SQL_NULL_DATA ? 0 : v;
                    break;
                }
                case FieldKind::Byte: {
                    SQLSMALLINT v = 0;
                    GetData(stmt, column, SQL_C_SSHORT, &v, sizeof v, &indicator);
                    cell.number = indicator == SQL_NULL_DATA ? 0 : (v & 0xFF);
                    break;
                }
                case FieldKind::Single: {
                    SQLREAL v = 0;
                    GetData(stmt, column, SQL_C_FLOAT, &v, sizeof v, &indicator);
                    cell.real = indicator == SQL_NULL_DATA ? 0 : v;
                    break;
                }
                case FieldKind::Date: {
                    SQL_TIMESTAMP_STRUCT v{};
                    GetData(stmt, column, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &indicator);
                    cell.number = indicator == SQL_NULL_DATA ? 0 : FromLocalTimestamp(v);
                    break;
                }
            }
        }
        return row;
    }

    // Runs a statement without results, with the given parameters.
    void Execute(CDatabase::Impl& db, const std::string& sql, Params& params) {
        SQLHSTMT stmt = db.Prepared(sql);
        StatementUse use(stmt);
        params.Bind(stmt);
        SQLRETURN rc = SQLExecute(stmt);
        if (rc != SQL_NO_DATA) odbc::CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLExecute");
    }

    // Creates the table when it is missing and finds its key column.
    std::string PrepareTable(CDatabase::Impl& db, const std::string& table) {
        const bool sqlite = db.GetDbms() == CDatabase::Impl::Dbms::Sqlite;
        std::string create = "CREATE TABLE IF NOT EXISTS " + table + " (" + db.Quote("ID") +
                             (sqlite ? " INTEGER PRIMARY KEY"
                                     : " BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
        for (const FieldBinding& f : fields) {
            create += ", " + db.Quote(f.column) + " ";
            switch (f.kind) {
                case FieldKind::Text:
                    create += "VARCHAR(" + std::to_string(f.maxLength) + ")";
                    break;
                case FieldKind::Int:
                    create += "INTEGER";
                    break;
                case FieldKind::Byte:
                    create += "SMALLINT";
                    break;
                case FieldKind::Single:
                    create += "REAL";
                    break;
                case FieldKind::Date:
                    create += "TIMESTAMP";
                    break;
            }
        }
        db.ExecDirect(create + ")");

        if (HasColumn(db, table, "ID")) return db.Quote("ID");
        // A table made elsewhere, without our key.
        if (sqlite) return "rowid";
        db.ExecDirect("ALTER TABLE " + table + " ADD COLUMN " + db.Quote("ID") +
                      " BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
        return db.Quote("ID");
    }

    static bool HasColumn(CDatabase::Impl& db, const std::string& table, const std::string& name) {
        odbc::OdbcHandle stmt(SQL_HANDLE_STMT, db.Dbc());
        std::string sql = "SELECT * FROM " + table + " WHERE 1=0";
        odbc::CheckOdbc(SQLExecDirect(stmt.Get(), reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS),
                        SQL_HANDLE_STMT, stmt.Get(), "SQLExecDirect");
        SQLSMALLINT count = 0;
        odbc::CheckOdbc(SQLNumResultCols(stmt.Get(), &count), SQL_HANDLE_STMT, stmt.Get(),
                        "SQLNumResultCols");
        for (SQLSMALLINT i = 1; i <= count; ++i) {
            SQLCHAR columnName[256] = {};
            SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            odbc::CheckOdbc(
                SQLDescribeCol(stmt.Get(), static_cast<SQLUSMALLINT>(i), columnName,
                               sizeof columnName, &length, &type, &size, &digits, &nullable),
                SQL_HANDLE_STMT, stmt.Get(), "SQLDescribeCol");
            if (name == reinterpret_cast<const char*>(columnName)) return true;
        }
        return false;
    }

    void BuildStatements(CDatabase::Impl& db, const std::string& table, const std::string& key) {
        std::string columns;
        std::string marks;
        std::string assignments;
        for (const FieldBinding& f : fields) {
            std::string q = db.Quote(f.column);
            columns += (columns.empty() ? "" : ", ") + q;
            marks += marks.empty() ? "?" : ", ?";
            assignments += (assignments.empty() ? "" : ", ") + q + " = ?";
        }
        std::string select =
            "SELECT " + key + (columns.empty() ? "" : ", " + columns) + " FROM " + table;
        sqlFirst = select + " ORDER BY " + key;
        sqlNext = select + " WHERE " + key + " > ? ORDER BY " + key;
        sqlLast = select + " ORDER BY " + key + " DESC";
        sqlPrev = select + " WHERE " + key + " < ? ORDER BY " + key + " DESC";
        sqlInsert = columns.empty()
                        ? "INSERT INTO " + table + " DEFAULT VALUES"
                        : "INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")";
        sqlUpdate = "UPDATE " + table + " SET " + assignments + " WHERE " + key + " = ?";
        sqlDelete = "DELETE FROM " + table + " WHERE " + key + " = ?";
        sqlCount = "SELECT COUNT(*) FROM " + table;
    }

    void MoveFirst(CDatabase::Impl& db) {
        std::vector<Row> rows = Fetch(db, Query::First, std::nullopt, kJumpPage);
        SetEnds(std::move(rows), false);
    }

    void MoveLast(CDatabase::Impl& db) {
        std::vector<Row> rows = Fetch(db, Query::Last, std::nullopt, kJumpPage);
        std::reverse(rows.begin(), rows.end());
        SetEnds(std::move(rows), true);
    }

    // After a jump to either end: an empty table sets both flags.
    void SetEnds(std::vector<Row> rows, bool atLast) {
        mode = EditMode::None;
        if (rows.empty()) {
            page.clear();
            where = Where::BeforeFirst;
            bof = eof = true;
            lastSeen.reset();
            return;
        }
        page = std::move(rows);
        Show(atLast ? page.back() : page.front());
    }

    void MoveNext(CDatabase::Impl& db) {
        mode = EditMode::None;
        if (where == Where::AfterLast) {
            eof = true;
            return;
        }
        if (where == Where::BeforeFirst) {
            MoveFirst(db);
            return;
        }
        if (!page.empty() && page.front().id <= currentId && currentId < page.back().id) {
            Show(*std::upper_bound(page.begin(), page.end(), currentId,
                                   [](std::int64_t id, const Row& row) { return id < row.id; }));
            return;
        }
        std::vector<Row> rows = Fetch(db, Query::Next, currentId, kWalkPage);
        if (rows.empty()) {
            where = Where::AfterLast;
            lastSeen = currentId;
            eof = true;
            bof = false;
            return;
        }
        page = std::move(rows);
        Show(page.front());
    }

    void MovePrev(CDatabase::Impl& db) {
        mode = EditMode::None;
        if (where == Where::BeforeFirst) {
            bof = true;
            return;
        }
        if (where == Where::OnRow && !page.empty() && page.front().id < currentId &&
            currentId <= page.back().id) {
            Show(*(std::lower_bound(page.begin(), page.end(), currentId, IdLess) - 1));
            return;
        }
        std::vector<Row> rows;
        if (where == Where::AfterLast && !lastSeen) {
            rows = Fetch(db, Query::Last, std::nullopt, kWalkPage);
        } else {
            std::int64_t before = where == Where::AfterLast ? *lastSeen + 1 : currentId;
            rows = Fetch(db, Query::Prev, before, kWalkPage);
        }
        if (rows.empty()) {
            where = Where::BeforeFirst;
            bof = true;
            return;
        }
        std::reverse(rows.begin(), rows.end());
        page = std::move(rows);
        Show(page.back());
    }

    void RequireCurrent() const {
        if (where != Where::OnRow || deleted) throw NoCurrentRecord();
    }
};

CRecordset::CRecordset(CDatabase* database)
    : m_pDatabase(database), m_impl(std::make_unique<Impl>()) {}

CRecordset::~CRecordset() = default;

void CRecordset::Open(OpenType) {
    Close();
    if (m_pDatabase == nullptr || !m_pDatabase->IsOpen()) {
        throw CDBException("The database connection is not open.", "State:08003,Native:0,Origin:");
    }
    CFieldExchange fx;
    DoFieldExchange(&fx);
    m_impl->fields = std::move(fx.fields);
    m_nFields = static_cast<int>(m_impl->fields.size());
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    const std::string tableName = GetDefaultSQL();
    db.Run([&] {
        std::string table = db.Quote(tableName);
        std::string key = m_impl->PrepareTable(db, table);
        m_impl->BuildStatements(db, table, key);
        m_impl->MoveFirst(db);
    });
    m_impl->open = true;
}

void CRecordset::Close() {
    m_impl->open = false;
    m_impl->page.clear();
    m_impl->page.shrink_to_fit();
    m_impl->where = Impl::Where::BeforeFirst;
    m_impl->bof = m_impl->eof = true;
    m_impl->mode = Impl::EditMode::None;
}

bool CRecordset::IsOpen() const {
    return m_impl->open;
}

void CRecordset::MoveFirst() {
    if (!m_impl->open) throw NotOpen();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    db.Run([&] { m_impl->MoveFirst(db); });
}

void CRecordset::MoveNext() {
    if (!m_impl->open) throw NotOpen();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    db.Run([&] { m_impl->MoveNext(db); });
}

void CRecordset::MoveLast() {
    if (!m_impl->open) throw NotOpen();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    db.Run([&] { m_impl->MoveLast(db); });
}

void CRecordset::MovePrev() {
    if (!m_impl->open) throw NotOpen();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    db.Run([&] { m_impl->MovePrev(db); });
}

bool CRecordset::IsBOF() const {
    return m_impl->bof;
}

bool CRecordset::IsEOF() const {
    return m_impl->eof;
}

void CRecordset::AddNew() {
    if (!m_impl->open) throw NotOpen();
    if (m_impl->mode != Impl::EditMode::Add) m_impl->saved = m_impl->ReadMembers();
    m_impl->mode = Impl::EditMode::Add;
    // A new row starts empty: texts "", numbers 0.
    m_impl->WriteMembers(std::vector<Cell>(m_impl->fields.size()));
}

void CRecordset::Edit() {
    if (!m_impl->open) throw NotOpen();
    m_impl->RequireCurrent();
    m_impl->mode = Impl::EditMode::Change;
}

void CRecordset::Update() {
    if (!m_impl->open) throw NotOpen();
    Impl& rs = *m_impl;
    if (rs.mode == Impl::EditMode::None) {
        throw CDBException("Update without AddNew or Edit.", "State:HY010,Native:0,Origin:");
    }
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    std::vector<Cell> cells = rs.ReadMembers();
    db.Run([&] {
        Params params(db.WideText());
        for (std::size_t i = 0; i < rs.fields.size(); ++i) params.AddCell(rs.fields[i], cells[i]);
        if (rs.mode == Impl::EditMode::Add) {
            rs.Execute(db, rs.sqlInsert, params);
        } else {
            rs.RequireCurrent();
            params.AddBigInt(rs.currentId);
            rs.Execute(db, rs.sqlUpdate, params);
        }
    });
    if (rs.mode == Impl::EditMode::Add) {
        // The set stays on the row that was current before AddNew.
        rs.WriteMembers(rs.saved);
    } else {
        // What the table now holds (texts cut as stored).
        for (std::size_t i = 0; i < rs.fields.size(); ++i) {
            if (rs.fields[i].kind == FieldKind::Text) {
                cells[i].text =
                    odbc::Utf8Truncate(cells[i].text, std::max(rs.fields[i].maxLength, 0));
            }
        }
        auto it = std::lower_bound(rs.page.begin(), rs.page.end(), rs.currentId, IdLess);
        if (it != rs.page.end() && it->id == rs.currentId) it->cells = cells;
        rs.WriteMembers(cells);
    }
    rs.mode = Impl::EditMode::None;
}

void CRecordset::Delete() {
    if (!m_impl->open) throw NotOpen();
    Impl& rs = *m_impl;
    rs.RequireCurrent();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    db.Run([&] {
        Params params(db.WideText());
        params.AddBigInt(rs.currentId);
        rs.Execute(db, rs.sqlDelete, params);
    });
    auto it = std::lower_bound(rs.page.begin(), rs.page.end(), rs.currentId, IdLess);
    if (it != rs.page.end() && it->id == rs.currentId) rs.page.erase(it);
    rs.deleted = true;
    rs.mode = Impl::EditMode::None;
}

long CRecordset::GetRecordCount() {
    if (!m_impl->open) throw NotOpen();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    return db.Run([&] {
        SQLHSTMT stmt = db.Prepared(m_impl->sqlCount);
        StatementUse use(stmt);
        odbc::CheckOdbc(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
        odbc::CheckOdbc(SQLFetch(stmt), SQL_HANDLE_STMT, stmt, "SQLFetch");
        SQLBIGINT count = 0;
        SQLLEN indicator = 0;
        GetData(stmt, 1, SQL_C_SBIGINT, &count, sizeof count, &indicator);
        return static_cast<long>(count);
    });
}

}  // namespace ostrel
