// How a record set's values travel between its members and ODBC: Cell (one
// column value of a row), the members' values as cells and back, Params
// (the bound parameters of one statement execution), BlockReader (row-wise
// bound buffers that receive a block of rows per SQLFetch) and ReadRow (one
// row read value by value), with the RAII guards that leave a cached
// statement as it was handed out. Dates cross as local date-times.
// Not thread-safe; each object belongs to the thread using its connection.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/odbc_field_exchange.h"
#include "platform/odbc_local_time.h"

namespace ostrel::odbc {

// One column value of a row, whatever its kind.
struct Cell {
    std::int64_t number = 0;  // Int, Byte, Date
    float real = 0;           // Single
    std::string text;         // Text
    bool null = false;        // NULL (the value then 0 or empty)
};

// The bound members' values, and the members set from cells.
std::vector<Cell> ReadMembers(const std::vector<FieldBinding>& fields);
void WriteMembers(const std::vector<FieldBinding>& fields, const Cell* cells);

// The local date-time of seconds since 1970-01-01 UTC, as fields and as a timestamp.
LocalFields ToLocalFields(std::int64_t seconds);
SQL_TIMESTAMP_STRUCT ToLocalTimestamp(std::int64_t seconds);
SQL_TIMESTAMP_STRUCT TimestampOf(const LocalFields& f);
// The local date-time one second after ts on the local clock.
SQL_TIMESTAMP_STRUCT NextSecond(const SQL_TIMESTAMP_STRUCT& ts);

// Parameter values of one statement execution, kept at stable addresses
// until the statement has run.
class Params {
public:
    explicit Params(bool wideText) : m_wide(wideText) {}

    void AddBigInt(std::int64_t value);
    // A date-time, as the text "YYYY-MM-DD HH:MM:SS" when asText (SQLite
    // compares its stored date texts so), else as a timestamp.
    void AddTimestamp(const SQL_TIMESTAMP_STRUCT& ts, bool asText);
    // A member's value; texts longer than the column are cut to its length.
    void AddCell(const FieldBinding& field, const Cell& cell);
    void Bind(SQLHSTMT stmt);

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
                    void* buffer, SQLLEN length);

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

// Reads the current row of stmt, whose column 1 is the key and the fields
// follow, value by value into cells.
void ReadRow(SQLHSTMT stmt, const std::vector<FieldBinding>& fields, bool wide,
             LocalTimeCache& localTime, Cell* cells);

// Row-wise bound buffers that receive a block of rows per SQLFetch. Each
// row of the block holds the key, then per field its indicator and value. A
// text longer than its room (written by someone else) is marked for reading
// on its own.
class BlockReader {
public:
    void Setup(const std::vector<FieldBinding>& fields, bool wide);

    // Binds the buffers for blocks of at most limit rows; they are allocated
    // on first use and kept.
    void Bind(SQLHSTMT stmt, std::size_t limit);
    // Leaves a cached statement as Prepared hands it out: no bindings, one
    // row per fetch.
    static void Unbind(SQLHSTMT stmt);

    std::size_t Fetched() const { return static_cast<std::size_t>(m_fetched); }
    // Whether row r of the block holds a row (not an error, not past the end).
    bool Present(std::size_t r) const {
        return m_status[r] == SQL_ROW_SUCCESS || m_status[r] == SQL_ROW_SUCCESS_WITH_INFO;
    }
    std::int64_t Id(std::size_t r) const;
    // Copies row r of the block into cells; false when a text did not fit.
    bool Read(std::size_t r, Cell* cells, LocalTimeCache& localTime) const;

private:
    using Storage = SQLBIGINT;  // aligns every row for all the types bound here
    struct Column {
        FieldKind kind = FieldKind::Int;
        SQLSMALLINT cType = 0;
        std::size_t length = 0;     // bytes of the value
        std::size_t indicator = 0;  // offsets within a row
        std::size_t value = 0;
    };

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

}  // namespace ostrel::odbc
