// CBulkReader: reads the rows of one table once, front to back in key
// (insertion) order, for programs that write a whole table or a range of it
// out (halvane-export). The rows come in blocks of up to kBlockRows: one
// SQLFetch fills an array of rows whose columns are bound to C types (dates
// as SQL_TIMESTAMP_STRUCT, integers), floats as the driver's text, which
// ParseFloatText reads as the drivers' own conversion would, only faster. Each statement asks for
// at most kPageRows rows and the next one goes on after the last key, so a driver that buffers a
// whole result (psqlODBC, and the SQLite driver, which holds every cell as
// text) never holds more than a page: memory stays flat whatever the range.
//
// The table, its key and a date range are found exactly as CRecordset finds
// them (the same statements, the same bounds as parameters), so a reader and
// a record set over the same table and range see the same rows. It creates
// nothing. A NULL reads as 0 (the date as no fields: IsNull tells), as
// CRecordset's members do.
//
// Borrows its CDatabase, which must outlive it. Failures throw CDBException.
// Not thread-safe: one thread per connection.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/database.h"
#include "platform/odbc_field_exchange.h"
#include "platform/odbc_local_time.h"

namespace ostrel {

// A float column's text as both drivers convert it for SQL_C_FLOAT: strtod
// to a double in the C locale, then a cast to float.
float ParseFloatText(std::string_view text);

class CBulkReader {
public:
    static constexpr std::size_t kBlockRows = 512;
    static constexpr std::size_t kPageRows = 4096;

    // A column of the table: Date, Single, Byte or Int, named as the record
    // set names it ("[Timestamp]").
    struct Column {
        FieldKind kind;
        std::string name;
    };

    // blockRows and pageRows: kBlockRows and kPageRows unless a test makes
    // them small.
    CBulkReader(CDatabase& database, std::string table, std::vector<Column> columns,
                std::size_t blockRows = kBlockRows, std::size_t pageRows = kPageRows);
    ~CBulkReader();
    CBulkReader(const CBulkReader&) = delete;
    CBulkReader& operator=(const CBulkReader&) = delete;

    // As CRecordset::SetLocalDateRange; before Open.
    void SetLocalDateRange(const std::string& column, std::optional<odbc::LocalFields> from,
                           std::optional<odbc::LocalFields> to);
    // Finds the table, its key and the range's keys; the reader then stands
    // before the first block. Throws std::invalid_argument when the range
    // names no Date column.
    void Open();
    // Rows of the table (of the range, when there is one).
    long Count();

    // Fetches the next block; false (and no rows) after the last.
    bool Next();
    std::size_t Rows() const { return m_rows; }

    // Row r (below Rows()) of the block, column c in the order given.
    bool IsNull(std::size_t c, std::size_t r) const;
    float Single(std::size_t c, std::size_t r) const;
    // Byte and Int columns.
    std::int32_t Int(std::size_t c, std::size_t r) const;
    // A Date column's stored local date-time (all zero for NULL).
    odbc::LocalFields Date(std::size_t c, std::size_t r) const;

private:
    struct Impl;
    struct Buffer;

    CDatabase& m_database;
    std::unique_ptr<Impl> m_impl;
    std::size_t m_rows = 0;
};

}  // namespace ostrel
