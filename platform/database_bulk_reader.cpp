#include "platform/database_bulk_reader.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/database_recordset_binding.h"
#include "platform/database_recordset_sql.h"
#include "platform/odbc_connection.h"
#include "platform/odbc_handle.h"

namespace ostrel {

namespace {

// Floats are fetched as the driver's text and parsed here: both drivers
// turn a float column into text and parse it with strtod to a double,
// then cast to float, which is what std::from_chars and the cast do too,
// only faster. Room for the longest text a double takes ("%.17g").
constexpr std::size_t kFloatTextBytes = 40;

std::size_t ValueBytes(FieldKind kind) {
    switch (kind) {
        case FieldKind::Date:
            return sizeof(SQL_TIMESTAMP_STRUCT);
        case FieldKind::Single:
            return kFloatTextBytes;
        case FieldKind::Byte:
            return sizeof(SQLSMALLINT);
        default:
            return sizeof(SQLINTEGER);
    }
}

SQLSMALLINT CType(FieldKind kind) {
    switch (kind) {
        case FieldKind::Date:
            return SQL_C_TYPE_TIMESTAMP;
        case FieldKind::Single:
            return SQL_C_CHAR;
        case FieldKind::Byte:
            return SQL_C_SSHORT;
        default:
            return SQL_C_SLONG;
    }
}

template <class T>
T Load(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

float ParseFloatText(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc() && stop == end) return static_cast<float>(value);
    // Anything else (blanks, a plus sign, a value out of range) as strtod
    // reads it in the C locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(text);
    return static_cast<float>(strtod_l(copy.c_str(), nullptr, cLocale));
}

// Where a column's indicator and value lie within a row of the block.
struct CBulkReader::Buffer {
    FieldKind kind = FieldKind::Int;
    std::size_t indicator = 0;
    std::size_t value = 0;
};

struct CBulkReader::Impl {
    std::string table;
    std::vector<Column> columns;
    std::vector<FieldBinding> fields;
    odbc::DateRange requestedRange, range;
    odbc::RecordsetSql sql;
    bool open = false;
    std::size_t blockRows = 0, pageRows = 0;

    odbc::OdbcHandle stmt;
    bool cursorOpen = false;
    bool done = false;
    std::size_t readInPage = 0;           // rows read by the running statement
    std::optional<std::int64_t> lastKey;  // of the last row read
    // Rows are bound row-wise (the SQLite driver steps column-wise arrays
    // of floats by the size of a double): each row holds the key and its
    // indicator, then per column its indicator and value.
    std::size_t stride = 0;
    std::vector<SQLBIGINT> block;  // SQLBIGINT aligns every type bound here
    std::vector<Buffer> buffers;
    std::vector<SQLUSMALLINT> status;
    SQLULEN fetched = 0;

    unsigned char* Row(std::size_t r) {
        return reinterpret_cast<unsigned char*>(block.data()) + r * stride;
    }
    const unsigned char* Row(std::size_t r) const {
        return reinterpret_cast<const unsigned char*>(block.data()) + r * stride;
    }
    std::int64_t Key(std::size_t r) const { return Load<SQLBIGINT>(Row(r)); }
    SQLLEN Indicator(std::size_t c, std::size_t r) const {
        return Load<SQLLEN>(Row(r) + buffers[c].indicator);
    }
    const unsigned char* Value(std::size_t c, std::size_t r) const {
        return Row(r) + buffers[c].value;
    }

    void Bind() {
        SQLHSTMT h = stmt.Get();
        auto set = [&](SQLINTEGER attribute, SQLPOINTER value) {
            odbc::CheckOdbc(SQLSetStmtAttr(h, attribute, value, 0), SQL_HANDLE_STMT, h,
                            "SQLSetStmtAttr");
        };
        set(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(stride));
        set(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows));
        set(SQL_ATTR_ROW_STATUS_PTR, status.data());
        set(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
        unsigned char* row = Row(0);
        odbc::CheckOdbc(SQLBindCol(h, 1, SQL_C_SBIGINT, row, sizeof(SQLBIGINT),
                                   reinterpret_cast<SQLLEN*>(row + sizeof(SQLBIGINT))),
                        SQL_HANDLE_STMT, h, "SQLBindCol");
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            const Buffer& b = buffers[i];
            odbc::CheckOdbc(SQLBindCol(h, static_cast<SQLUSMALLINT>(i + 2), CType(b.kind),
                                       row + b.value, static_cast<SQLLEN>(ValueBytes(b.kind)),
                                       reinterpret_cast<SQLLEN*>(row + b.indicator)),
                            SQL_HANDLE_STMT, h, "SQLBindCol");
        }
    }

    // Runs the statement of the next page: the first one, or the one after
    // the last key read.
    void StartPage(CDatabase::Impl& db) {
        const std::string& base = lastKey ? sql.next : sql.first;
        odbc::Params params(db.WideText());
        range.AddParams(params);
        if (lastKey) params.AddBigInt(*lastKey);
        SQLHSTMT h = stmt.Get();
        SQLFreeStmt(h, SQL_RESET_PARAMS);
        params.Bind(h);
        odbc::ExecDirect(h, base + " LIMIT " + std::to_string(pageRows));
        cursorOpen = true;
        readInPage = 0;
    }

    void EndPage() {
        SQLFreeStmt(stmt.Get(), SQL_CLOSE);
        cursorOpen = false;
    }

    // Fetches the next block of the running page; 0 at its end.
    std::size_t FetchBlock() {
        SQLHSTMT h = stmt.Get();
        fetched = 0;
        const SQLRETURN rc = SQLFetch(h);
        if (rc == SQL_NO_DATA) return 0;
        odbc::CheckOdbc(rc, SQL_HANDLE_STMT, h, "SQLFetch");
        for (SQLULEN r = 0; r < fetched; ++r) {
            if (status[r] != SQL_ROW_SUCCESS && status[r] != SQL_ROW_SUCCESS_WITH_INFO) {
                // A value the driver could not convert: its diagnostic
                // record says which.
                odbc::CheckOdbc(SQL_ERROR, SQL_HANDLE_STMT, h, "SQLFetch");
            }
        }
        return static_cast<std::size_t>(fetched);
    }
};

CBulkReader::CBulkReader(CDatabase& database, std::string table, std::vector<Column> columns,
                         std::size_t blockRows, std::size_t pageRows)
    : m_database(database), m_impl(std::make_unique<Impl>()) {
    m_impl->blockRows = std::max<std::size_t>(blockRows, 1);
    m_impl->pageRows = std::max<std::size_t>(pageRows, 1);
    m_impl->table = std::move(table);
    m_impl->columns = std::move(columns);
    const auto aligned = [](std::size_t n) {
        return (n + sizeof(SQLBIGINT) - 1) / sizeof(SQLBIGINT) * sizeof(SQLBIGINT);
    };
    std::size_t offset = sizeof(SQLBIGINT) + sizeof(SQLLEN);  // the key, its indicator
    for (const Column& c : m_impl->columns) {
        m_impl->fields.push_back({c.kind, c.name, nullptr, 0, nullptr});
        Buffer b;
        b.kind = c.kind;
        b.indicator = offset;
        b.value = offset + sizeof(SQLLEN);
        offset = aligned(b.value + ValueBytes(c.kind));
        m_impl->buffers.push_back(b);
    }
    m_impl->stride = offset;
    m_impl->block.resize(m_impl->blockRows * offset / sizeof(SQLBIGINT));
    m_impl->status.resize(m_impl->blockRows);
}

CBulkReader::~CBulkReader() = default;

void CBulkReader::SetLocalDateRange(const std::string& column,
                                    std::optional<odbc::LocalFields> from,
                                    std::optional<odbc::LocalFields> to) {
    m_impl->requestedRange = odbc::DateRange::Requested(column, from, to);
}

void CBulkReader::Open() {
    if (!m_database.IsOpen()) {
        throw CDBException("The database connection is not open.", "State:08003,Native:0,Origin:");
    }
    Impl& rs = *m_impl;
    rs.open = false;
    rs.stmt.Reset();
    rs.cursorOpen = false;
    rs.done = false;
    rs.lastKey.reset();
    m_rows = 0;
    if (!rs.requestedRange.Empty()) rs.requestedRange.RequireDateColumn(rs.fields);
    CDatabase::Impl& db = m_database.GetImpl();
    db.Run([&] {
        rs.sql =
            odbc::OpenRecordsetSql(db, rs.table, rs.fields, false, rs.requestedRange, rs.range);
        rs.stmt = odbc::OdbcHandle(SQL_HANDLE_STMT, db.Dbc());
        rs.Bind();
    });
    rs.open = true;
}

long CBulkReader::Count() {
    Impl& rs = *m_impl;
    CDatabase::Impl& db = m_database.GetImpl();
    return db.Run([&] { return odbc::CountRows(db, rs.sql.count, rs.range); });
}

bool CBulkReader::Next() {
    Impl& rs = *m_impl;
    m_rows = 0;
    if (!rs.open || rs.done) return false;
    CDatabase::Impl& db = m_database.GetImpl();
    try {
        db.Run([&] {
            for (;;) {
                if (!rs.cursorOpen) rs.StartPage(db);
                m_rows = rs.FetchBlock();
                if (m_rows > 0) {
                    rs.readInPage += m_rows;
                    rs.lastKey = rs.Key(m_rows - 1);
                    return;
                }
                // A page shorter than its limit was the last one.
                const bool last = rs.readInPage < rs.pageRows;
                rs.EndPage();
                if (last) {
                    rs.done = true;
                    return;
                }
            }
        });
    } catch (...) {
        m_rows = 0;
        rs.open = false;
        throw;
    }
    return m_rows > 0;
}

bool CBulkReader::IsNull(std::size_t c, std::size_t r) const {
    return m_impl->Indicator(c, r) == SQL_NULL_DATA;
}

float CBulkReader::Single(std::size_t c, std::size_t r) const {
    if (IsNull(c, r)) return 0;
    const SQLLEN length = m_impl->Indicator(c, r);
    const auto* text = reinterpret_cast<const char*>(m_impl->Value(c, r));
    if (length < 0 || static_cast<std::size_t>(length) >= kFloatTextBytes) {
        throw CDBException("A float value's text does not fit its buffer.",
                           "State:22003,Native:0,Origin:");
    }
    return ParseFloatText(std::string_view(text, static_cast<std::size_t>(length)));
}

std::int32_t CBulkReader::Int(std::size_t c, std::size_t r) const {
    if (IsNull(c, r)) return 0;
    if (m_impl->buffers[c].kind == FieldKind::Byte) {
        return Load<SQLSMALLINT>(m_impl->Value(c, r)) & 0xFF;
    }
    return Load<SQLINTEGER>(m_impl->Value(c, r));
}

odbc::LocalFields CBulkReader::Date(std::size_t c, std::size_t r) const {
    if (IsNull(c, r)) return {0, 0, 0, 0, 0, 0};
    const auto ts = Load<SQL_TIMESTAMP_STRUCT>(m_impl->Value(c, r));
    return {ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second};
}

}  // namespace ostrel
