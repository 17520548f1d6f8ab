#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/database.h"
#include "platform/odbc_connection.h"
#include "platform/odbc_field_exchange.h"
#include "platform/odbc_local_time.h"
#include "platform/odbc_text.h"

namespace ostrel {

namespace {

// Rows fetched after a jump to either end, and while walking on. A walk
// that goes on in one direction fetches ever larger pages, up to
// kMaxWalkPage rows, so that long walks cost few queries.
constexpr int kJumpPage = 32;
constexpr int kWalkPage = 256;
constexpr int kMaxWalkPage = 1024;
// Bytes of bound column buffers per block fetch; rows per block at most.
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::size_t kMaxBlockRows = 512;

// One column value of a row, whatever its kind.
struct Cell {
    std::int64_t number = 0;  // Int, Byte, Date
    float real = 0;           // Single
    std::string text;         // Text
};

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
    Cell* Append(std::int64_t id) {
        m_ids.push_back(id);
        if (m_cells.size() < m_ids.size() * m_width) m_cells.resize(m_ids.size() * m_width);
        return Cells(m_ids.size() - 1);
    }
    void Reverse() {
        std::reverse(m_ids.begin(), m_ids.end());
        for (std::size_t i = 0, j = Size(); i + 1 < j; ++i, --j) {
            std::swap_ranges(Cells(i), Cells(i) + m_width, Cells(j - 1));
        }
    }
    // The first row whose key is not below id.
    std::size_t LowerBound(std::int64_t id) const {
        return static_cast<std::size_t>(std::lower_bound(m_ids.begin(), m_ids.end(), id) -
                                        m_ids.begin());
    }
    // The first row whose key is above id.
    std::size_t UpperBound(std::int64_t id) const {
        return static_cast<std::size_t>(std::upper_bound(m_ids.begin(), m_ids.end(), id) -
                                        m_ids.begin());
    }
    void Erase(std::size_t i) {
        m_ids.erase(m_ids.begin() + static_cast<std::ptrdiff_t>(i));
        std::rotate(m_cells.begin() + static_cast<std::ptrdiff_t>(i * m_width),
                    m_cells.begin() + static_cast<std::ptrdiff_t>((i + 1) * m_width),
                    m_cells.end());
    }
    void Free() {
        m_ids = {};
        m_cells = {};
    }

private:
    std::size_t m_width = 0;
    std::vector<std::int64_t> m_ids;
    std::vector<Cell> m_cells;  // at least Size() * m_width
};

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

// The local date-time one second after ts on the local clock: the exclusive
// end of a range whose last second is ts, whatever fraction a stored value
// carries.
SQL_TIMESTAMP_STRUCT NextSecond(const SQL_TIMESTAMP_STRUCT& ts) {
    std::tm fields{};
    fields.tm_year = ts.year - 1900;
    fields.tm_mon = ts.month - 1;
    fields.tm_mday = ts.day;
    fields.tm_hour = ts.hour;
    fields.tm_min = ts.minute;
    fields.tm_sec = ts.second + 1;
    std::time_t t = timegm(&fields);
    gmtime_r(&t, &fields);
    SQL_TIMESTAMP_STRUCT next{};
    next.year = static_cast<SQLSMALLINT>(fields.tm_year + 1900);
    next.month = static_cast<SQLUSMALLINT>(fields.tm_mon + 1);
    next.day = static_cast<SQLUSMALLINT>(fields.tm_mday);
    next.hour = static_cast<SQLUSMALLINT>(fields.tm_hour);
    next.minute = static_cast<SQLUSMALLINT>(fields.tm_min);
    next.second = static_cast<SQLUSMALLINT>(fields.tm_sec);
    return next;
}

odbc::LocalFields FieldsOf(const SQL_TIMESTAMP_STRUCT& ts) {
    return {ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second};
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
    // A date-time, as the text "YYYY-MM-DD HH:MM:SS" when asText (SQLite
    // compares its stored date texts so), else as a timestamp.
    void AddTimestamp(const SQL_TIMESTAMP_STRUCT& ts, bool asText) {
        Param& p = m_params.emplace_back();
        if (asText) {
            char text[32];
            int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", ts.year,
                                       ts.month, ts.day, ts.hour, ts.minute, ts.second);
            p.text.assign(text, static_cast<std::size_t>(length));
            Set(p, SQL_C_CHAR, SQL_VARCHAR, p.text.size(), p.text.data(),
                static_cast<SQLLEN>(p.text.size()));
        } else {
            p.timestamp = ts;
            Set(p, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, &p.timestamp, sizeof p.timestamp);
        }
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

// Row-wise bound buffers that receive a block of rows per SQLFetch. Each
// row of the block holds the key, then per field its indicator and value. A
// text longer than its room (written by someone else) is marked for reading
// on its own.
class BlockReader {
public:
    void Setup(const std::vector<FieldBinding>& fields, bool wide) {
        m_wide = wide;
        m_columns.clear();
        m_rows.clear();                                           // made again for the new columns
        std::size_t offset = sizeof(SQLBIGINT) + sizeof(SQLLEN);  // key, its indicator
        for (const FieldBinding& f : fields) {
            Column c;
            c.kind = f.kind;
            switch (f.kind) {
                case FieldKind::Text: {
                    // maxLength characters take at most 4 UTF-8 bytes or two
                    // UTF-16 units each, plus the terminator.
                    const auto chars = static_cast<std::size_t>(std::max(f.maxLength, 0));
                    c.cType = wide ? SQL_C_WCHAR : SQL_C_CHAR;
                    c.length = wide ? (2 * chars + 1) * sizeof(char16_t) : 4 * chars + 1;
                    break;
                }
                case FieldKind::Int:
                    c.cType = SQL_C_SLONG, c.length = sizeof(SQLINTEGER);
                    break;
                case FieldKind::Byte:
                    c.cType = SQL_C_SSHORT, c.length = sizeof(SQLSMALLINT);
                    break;
                case FieldKind::Single:
                    c.cType = SQL_C_FLOAT, c.length = sizeof(SQLREAL);
                    break;
                case FieldKind::Date:
                    c.cType = SQL_C_TYPE_TIMESTAMP, c.length = sizeof(SQL_TIMESTAMP_STRUCT);
                    break;
            }
            c.indicator = offset;
            c.value = offset + sizeof(SQLLEN);
            offset = Aligned(c.value + c.length);
            m_columns.push_back(c);
        }
        m_stride = offset;
        m_capacity = std::clamp<std::size_t>(kBlockBytes / m_stride, 1, kMaxBlockRows);
    }

    // Binds the buffers for blocks of at most limit rows; they are allocated
    // on first use and kept.
    void Bind(SQLHSTMT stmt, std::size_t limit) {
        if (m_rows.empty()) {
            m_rows.resize(m_capacity * m_stride / sizeof(Storage));
            m_status.resize(m_capacity);
        }
        const std::size_t rows = std::clamp<std::size_t>(limit, 1, m_capacity);
        m_fetched = 0;
        auto set = [&](SQLINTEGER attribute, SQLPOINTER value) {
            odbc::CheckOdbc(SQLSetStmtAttr(stmt, attribute, value, 0), SQL_HANDLE_STMT, stmt,
                            "SQLSetStmtAttr");
        };
        set(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(m_stride));
        set(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows));
        set(SQL_ATTR_ROW_STATUS_PTR, m_status.data());
        set(SQL_ATTR_ROWS_FETCHED_PTR, &m_fetched);
        unsigned char* row = Row(0);
        odbc::CheckOdbc(SQLBindCol(stmt, 1, SQL_C_SBIGINT, row, sizeof(SQLBIGINT),
                                   reinterpret_cast<SQLLEN*>(row + sizeof(SQLBIGINT))),
                        SQL_HANDLE_STMT, stmt, "SQLBindCol");
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            const Column& c = m_columns[i];
            odbc::CheckOdbc(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 2), c.cType,
                                       row + c.value, static_cast<SQLLEN>(c.length),
                                       reinterpret_cast<SQLLEN*>(row + c.indicator)),
                            SQL_HANDLE_STMT, stmt, "SQLBindCol");
        }
    }

    // Leaves a cached statement as Prepared hands it out: no bindings, one
    // row per fetch.
    static void Unbind(SQLHSTMT stmt) {
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE,
                       reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
    }

    std::size_t Fetched() const { return static_cast<std::size_t>(m_fetched); }
    // Whether row r of the block holds a row (not an error, not past the end).
    bool Present(std::size_t r) const {
        return m_status[r] == SQL_ROW_SUCCESS || m_status[r] == SQL_ROW_SUCCESS_WITH_INFO;
    }
    std::int64_t Id(std::size_t r) const { return Load<SQLBIGINT>(Row(r)); }

    // Copies row r of the block into cells; false when a text did not fit.
    bool Read(std::size_t r, Cell* cells, odbc::LocalTimeCache& localTime) const {
        const unsigned char* row = Row(r);
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            const Column& c = m_columns[i];
            const auto indicator = Load<SQLLEN>(row + c.indicator);
            const bool null = indicator == SQL_NULL_DATA;
            const unsigned char* at = row + c.value;
            Cell& cell = cells[i];
            switch (c.kind) {
                case FieldKind::Text: {
                    if (null) {
                        cell.text.clear();
                        break;
                    }
                    const std::size_t unit = m_wide ? sizeof(char16_t) : 1;
                    if (indicator == SQL_NO_TOTAL || indicator < 0 ||
                        static_cast<std::size_t>(indicator) > c.length - unit) {
                        return false;
                    }
                    if (m_wide) {
                        std::u16string wide(static_cast<std::size_t>(indicator) / 2, u'\0');
                        std::memcpy(wide.data(), at, wide.size() * sizeof(char16_t));
                        cell.text = odbc::Utf16ToUtf8(wide);
                    } else {
                        cell.text.assign(reinterpret_cast<const char*>(at),
                                         static_cast<std::size_t>(indicator));
                    }
                    break;
                }
                case FieldKind::Int:
                    cell.number = null ? 0 : Load<SQLINTEGER>(at);
                    break;
                case FieldKind::Byte:
                    cell.number = null ? 0 : (Load<SQLSMALLINT>(at) & 0xFF);
                    break;
                case FieldKind::Single:
                    cell.real = null ? 0 : Load<SQLREAL>(at);
                    break;
                case FieldKind::Date:
                    cell.number =
                        null ? 0 : localTime.ToUtc(FieldsOf(Load<SQL_TIMESTAMP_STRUCT>(at)));
                    break;
            }
        }
        return true;
    }

private:
    using Storage = SQLBIGINT;  // aligns every row for all the types bound here
    struct Column {
        FieldKind kind = FieldKind::Int;
        SQLSMALLINT cType = 0;
        std::size_t length = 0;     // bytes of the value
        std::size_t indicator = 0;  // offsets within a row
        std::size_t value = 0;
    };

    static std::size_t Aligned(std::size_t n) {
        return (n + sizeof(Storage) - 1) / sizeof(Storage) * sizeof(Storage);
    }
    template <class T>
    static T Load(const unsigned char* at) {
        T value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    unsigned char* Row(std::size_t r) {
        return reinterpret_cast<unsigned char*>(m_rows.data()) + r * m_stride;
    }
    const unsigned char* Row(std::size_t r) const {
        return reinterpret_cast<const unsigned char*>(m_rows.data()) + r * m_stride;
    }

    bool m_wide = false;
    std::size_t m_stride = 0;  // bytes per row, a multiple of sizeof(Storage)
    std::size_t m_capacity = 1;
    std::vector<Column> m_columns;
    std::vector<Storage> m_rows;
    std::vector<SQLUSMALLINT> m_status;
    SQLULEN m_fetched = 0;
};

// Undoes BlockReader::Bind when a fetch ends, also by an exception.
class BlockUse {
public:
    explicit BlockUse(SQLHSTMT stmt) : m_stmt(stmt) {}
    ~BlockUse() { BlockReader::Unbind(m_stmt); }
    BlockUse(const BlockUse&) = delete;
    BlockUse& operator=(const BlockUse&) = delete;

private:
    SQLHSTMT m_stmt;
};

}  // namespace

struct CRecordset::Impl {
    enum class Where { BeforeFirst, OnRow, AfterLast };
    enum class EditMode { None, Add, Change };
    enum class Query { First, Next, Last, Prev };

    CDatabase::Impl& Db(CDatabase* db) { return db->GetImpl(); }

    bool open = false;
    std::vector<FieldBinding> fields;
    std::string sqlFirst, sqlNext, sqlLast, sqlPrev, sqlRow, sqlInsert, sqlUpdate, sqlDelete,
        sqlDeleteThrough, sqlCount;

    // The date range that the next Open takes, and the one in force since
    // the last Open; its bounds go before any other parameter.
    struct DateRange {
        std::string column;  // as SetDateRange named it
        std::optional<std::int64_t> from, to;
        bool Empty() const { return !from && !to; }
    };
    DateRange requestedRange, range;
    bool rangeAsText = false;  // bounds as date texts (SQLite)

    // A few rows around the current one, ascending by key; they were
    // contiguous in the table when fetched.
    Page page;
    BlockReader block;
    odbc::LocalTimeCache localTime;
    // The direction of the walk that fetched the page (+1, -1; 0 after a
    // jump) and the size of its next page.
    int walkDirection = 0;
    int walkLimit = kWalkPage;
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

    void WriteMembers(const std::vector<Cell>& cells) const { WriteMembers(cells.data()); }

    void WriteMembers(const Cell* cells) const {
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

    void Show(std::size_t index) {
        where = Where::OnRow;
        bof = eof = false;
        deleted = false;
        currentId = page.Id(index);
        mode = EditMode::None;
        WriteMembers(page.Cells(index));
    }

    // Rows for the next page of a walk in direction (+1 or -1).
    int WalkLimit(int direction) {
        if (walkDirection == direction) {
            walkLimit = std::min(walkLimit * 2, kMaxWalkPage);
        } else {
            walkDirection = direction;
            walkLimit = kWalkPage;
        }
        return walkLimit;
    }

    void AddRangeParams(Params& params) const {
        if (range.from) params.AddTimestamp(ToLocalTimestamp(*range.from), rangeAsText);
        if (range.to) params.AddTimestamp(NextSecond(ToLocalTimestamp(*range.to)), rangeAsText);
    }

    // The range's condition on the quoted column ("" without a range).
    std::string RangeCondition(CDatabase::Impl& db) const {
        std::string condition;
        if (range.from) condition = db.Quote(range.column) + " >= ?";
        if (range.to) {
            condition += (condition.empty() ? "" : " AND ") + db.Quote(range.column) + " < ?";
        }
        return condition;
    }

    // Checks that the requested range names a date column and puts it in
    // force.
    void TakeRequestedRange() {
        range = requestedRange;
        if (range.Empty()) return;
        auto bare = [](std::string_view name) {
            if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
                name = name.substr(1, name.size() - 2);
            }
            return name;
        };
        for (const FieldBinding& f : fields) {
            if (f.kind == FieldKind::Date && bare(f.column) == bare(range.column)) return;
        }
        const std::string column = range.column;
        range = {};
        throw std::invalid_argument("SetDateRange: " + column + " is no date column of the set");
    }

    // Runs one of the four page queries into the page, ascending by key
    // whatever the query's order; false when it found no row. A failure
    // leaves the page empty.
    bool Fetch(CDatabase::Impl& db, Query query, std::optional<std::int64_t> anchor, int limit) {
        const std::string& base = query == Query::First  ? sqlFirst
                                  : query == Query::Next ? sqlNext
                                  : query == Query::Last ? sqlLast
                                                         : sqlPrev;
        page.Reset(fields.size());
        // The zone may have changed since the last page.
        localTime.Clear();
        try {
            std::vector<std::size_t> unread;  // rows with a text too long for the block
            {
                SQLHSTMT stmt = db.Prepared(base + " LIMIT " + std::to_string(limit));
                StatementUse use(stmt);
                Params params(db.WideText());
                AddRangeParams(params);
                if (anchor) params.AddBigInt(*anchor);
                params.Bind(stmt);
                BlockUse bound(stmt);
                block.Bind(stmt, static_cast<std::size_t>(limit));
                odbc::CheckOdbc(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
                for (;;) {
                    SQLRETURN rc = SQLFetch(stmt);
                    if (rc == SQL_NO_DATA) break;
                    odbc::CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
                    for (std::size_t r = 0; r < block.Fetched(); ++r) {
                        if (!block.Present(r)) {
                            // A row the driver could not convert: read on
                            // its own below, where the error surfaces.
                            unread.push_back(page.Size());
                            page.Append(block.Id(r));
                            continue;
                        }
                        Cell* cells = page.Append(block.Id(r));
                        if (!block.Read(r, cells, localTime)) unread.push_back(page.Size() - 1);
                    }
                }
            }
            // Erasing from the back keeps the earlier indexes valid.
            for (auto it = unread.rbegin(); it != unread.rend(); ++it) {
                if (!ReadOne(db, page.Id(*it), page.Cells(*it))) page.Erase(*it);
            }
        } catch (...) {
            page.Reset(fields.size());
            throw;
        }
        if (query == Query::Last || query == Query::Prev) page.Reverse();
        return !page.Empty();
    }

    // Reads the row with key id value by value; false when it is gone.
    bool ReadOne(CDatabase::Impl& db, std::int64_t id, Cell* cells) {
        SQLHSTMT stmt = db.Prepared(sqlRow);
        StatementUse use(stmt);
        Params params(db.WideText());
        params.AddBigInt(id);
        params.Bind(stmt);
        odbc::CheckOdbc(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) return false;
        odbc::CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
        ReadRow(db, stmt, cells);
        return true;
    }

    void ReadRow(CDatabase::Impl& db, SQLHSTMT stmt, Cell* cells) {
        SQLLEN indicator = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto column = static_cast<SQLUSMALLINT>(i + 2);
            Cell& cell = cells[i];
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
                    cell.number = indicator == SQL_NULL_DATA ? 0 : localTime.ToUtc(FieldsOf(v));
                    break;
                }
            }
        }
    }

    // Runs a statement without results, with the given parameters; returns
    // the rows it affected.
    long Execute(CDatabase::Impl& db, const std::string& sql, Params& params) {
        SQLHSTMT stmt = db.Prepared(sql);
        StatementUse use(stmt);
        params.Bind(stmt);
        SQLRETURN rc = SQLExecute(stmt);
        if (rc == SQL_NO_DATA) return 0;
        odbc::CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLExecute");
        SQLLEN rows = 0;
        odbc::CheckOdbc(SQLRowCount(stmt, &rows), SQL_HANDLE_STMT, stmt, "SQLRowCount");
        return static_cast<long>(std::max<SQLLEN>(rows, 0));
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
        // The range's condition comes first, as its parameters do.
        const std::string condition = RangeCondition(db);
        const std::string where = condition.empty() ? "" : " WHERE " + condition;
        const std::string whereAnd = " WHERE " + condition + (condition.empty() ? "" : " AND ");
        sqlFirst = select + where + " ORDER BY " + key;
        sqlNext = select + whereAnd + key + " > ? ORDER BY " + key;
        sqlLast = select + where + " ORDER BY " + key + " DESC";
        sqlPrev = select + whereAnd + key + " < ? ORDER BY " + key + " DESC";
        sqlRow = select + " WHERE " + key + " = ?";
        sqlInsert = columns.empty()
                        ? "INSERT INTO " + table + " DEFAULT VALUES"
                        : "INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")";
        sqlUpdate = "UPDATE " + table + " SET " + assignments + " WHERE " + key + " = ?";
        sqlDelete = "DELETE FROM " + table + " WHERE " + key + " = ?";
        sqlDeleteThrough = "DELETE FROM " + table + whereAnd + key + " <= ?";
        sqlCount = "SELECT COUNT(*) FROM " + table + where;
    }

    void MoveFirst(CDatabase::Impl& db) {
        Fetch(db, Query::First, std::nullopt, kJumpPage);
        SetEnds(false);
    }

    void MoveLast(CDatabase::Impl& db) {
        Fetch(db, Query::Last, std::nullopt, kJumpPage);
        SetEnds(true);
    }

    // After a jump to either end: an empty table sets both flags.
    void SetEnds(bool atLast) {
        mode = EditMode::None;
        walkDirection = 0;
        if (page.Empty()) {
            where = Where::BeforeFirst;
            bof = eof = true;
            lastSeen.reset();
            return;
        }
        Show(atLast ? page.Size() - 1 : 0);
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
        if (!page.Empty() && page.FrontId() <= currentId && currentId < page.BackId()) {
            Show(page.UpperBound(currentId));
            return;
        }
        if (!Fetch(db, Query::Next, currentId, WalkLimit(+1))) {
            where = Where::AfterLast;
            lastSeen = currentId;
            eof = true;
            bof = false;
            return;
        }
        Show(0);
    }

    void MovePrev(CDatabase::Impl& db) {
        mode = EditMode::None;
        if (where == Where::BeforeFirst) {
            bof = true;
            return;
        }
        if (where == Where::OnRow && !page.Empty() && page.FrontId() < currentId &&
            currentId <= page.BackId()) {
            Show(page.LowerBound(currentId) - 1);
            return;
        }
        bool found = false;
        if (where == Where::AfterLast && !lastSeen) {
            found = Fetch(db, Query::Last, std::nullopt, WalkLimit(-1));
        } else {
            std::int64_t before = where == Where::AfterLast ? *lastSeen + 1 : currentId;
            found = Fetch(db, Query::Prev, before, WalkLimit(-1));
        }
        if (!found) {
            where = Where::BeforeFirst;
            bof = true;
            return;
        }
        Show(page.Size() - 1);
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
    m_impl->TakeRequestedRange();
    m_impl->page.Reset(m_impl->fields.size());
    m_nFields = static_cast<int>(m_impl->fields.size());
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    const std::string tableName = GetDefaultSQL();
    db.Run([&] {
        std::string table = db.Quote(tableName);
        m_impl->rangeAsText = db.GetDbms() == CDatabase::Impl::Dbms::Sqlite;
        std::string key = m_impl->PrepareTable(db, table);
        m_impl->BuildStatements(db, table, key);
        m_impl->block.Setup(m_impl->fields, db.WideText());
        m_impl->MoveFirst(db);
    });
    m_impl->open = true;
}

void CRecordset::Close() {
    m_impl->open = false;
    m_impl->page.Free();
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
        std::size_t at = rs.page.LowerBound(rs.currentId);
        if (at < rs.page.Size() && rs.page.Id(at) == rs.currentId) {
            std::copy(cells.begin(), cells.end(), rs.page.Cells(at));
        }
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
    std::size_t at = rs.page.LowerBound(rs.currentId);
    if (at < rs.page.Size() && rs.page.Id(at) == rs.currentId) rs.page.Erase(at);
    rs.deleted = true;
    rs.mode = Impl::EditMode::None;
}

long CRecordset::GetRecordCount() {
    if (!m_impl->open) throw NotOpen();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    return db.Run([&] {
        SQLHSTMT stmt = db.Prepared(m_impl->sqlCount);
        StatementUse use(stmt);
        Params params(db.WideText());
        m_impl->AddRangeParams(params);
        params.Bind(stmt);
        odbc::CheckOdbc(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
        odbc::CheckOdbc(SQLFetch(stmt), SQL_HANDLE_STMT, stmt, "SQLFetch");
        SQLBIGINT count = 0;
        SQLLEN indicator = 0;
        GetData(stmt, 1, SQL_C_SBIGINT, &count, sizeof count, &indicator);
        return static_cast<long>(count);
    });
}

void CRecordset::SetDateRange(const std::string& column, std::optional<std::int64_t> from,
                              std::optional<std::int64_t> to) {
    m_impl->requestedRange = {column, from, to};
}

long CRecordset::DeleteThroughCurrent() {
    if (!m_impl->open) throw NotOpen();
    Impl& rs = *m_impl;
    rs.RequireCurrent();
    CDatabase::Impl& db = m_pDatabase->GetImpl();
    long removed = db.Run([&] {
        Params params(db.WideText());
        rs.AddRangeParams(params);
        params.AddBigInt(rs.currentId);
        return rs.Execute(db, rs.sqlDeleteThrough, params);
    });
    // The page held the current row and perhaps rows before it.
    rs.page.Reset(rs.fields.size());
    rs.deleted = true;
    rs.mode = Impl::EditMode::None;
    return removed;
}

}  // namespace ostrel
