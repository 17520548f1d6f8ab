// The SQL of a record set over one table: finding (and, when it is missing,
// creating) the table and its insertion-order key column, the statements of
// the set's moves and changes, and the condition of its date range. Names
// reach the SQL only as the driver's quoted identifiers; every value is a
// parameter. Not thread-safe; used on the thread of the set's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/database_recordset_binding.h"
#include "platform/odbc_connection.h"
#include "platform/odbc_field_exchange.h"

namespace ostrel::odbc {

// Rows whose date column lies within [from, to]: local wall-clock times as
// the column stores them, to the second, both ends inclusive; a missing end
// is open. When the set opens, the range is turned into the keys of its
// first and last row (an index on the column finds them without reading
// older rows); the set's statements then walk that span of keys.
struct DateRange {
    std::string column;  // as the set names it, with or without brackets
    std::optional<LocalFields> from, to;
    bool asText = false;  // bounds as date texts (SQLite) rather than timestamps
    // The span of keys, once found (first > last: no row).
    std::optional<std::int64_t> firstKey, lastKey;

    // A range as a set is asked for it: its keys not yet found.
    static DateRange Requested(const std::string& column, std::optional<LocalFields> from,
                               std::optional<LocalFields> to);

    bool Empty() const { return !from && !to; }
    // Throws std::invalid_argument unless column is one of the Date fields.
    void RequireDateColumn(const std::vector<FieldBinding>& fields) const;
    // Finds firstKey and lastKey with one query over the date condition.
    void FindKeys(CDatabase::Impl& db, const std::string& table, const std::string& key);
    // The condition of the set's statements ("" for an empty range): the
    // date condition, then the span of keys; its parameters come before any
    // other of a statement.
    std::string Condition(const CDatabase::Impl& db, const std::string& key) const;
    void AddParams(Params& params) const;

private:
    // The date condition alone; indexed: in a form that lets SQLite use an
    // index on the column (the walk by key must not: it would sort).
    std::string DateCondition(const CDatabase::Impl& db, bool indexed) const;
    void AddDateParams(Params& params) const;
    // The upper end as the instant after it; none past the year 9999.
    std::optional<LocalFields> UpperExclusive() const;
};

// The statements of one set; the page queries take a LIMIT when they run.
struct RecordsetSql {
    std::string first, next, last, prev;  // pages (next, prev: after/before a key)
    std::string row;                      // one row by its key, whatever the range
    std::string insert, update, deleteRow, deleteThrough, count;
};

// Looks the table up and, when mayCreate, creates it only when it cannot be
// read (a CREATE that fails then throws the lookup's error); returns its key
// column, quoted (or SQLite's rowid for a table made elsewhere without one;
// a PostgreSQL table without one gets an identity column when mayCreate,
// and is refused otherwise). When mayCreate, the columns bound with a NULL
// flag are made to take NULL (AllowNulls).
std::string PrepareTable(CDatabase::Impl& db, const std::string& table,
                         const std::vector<FieldBinding>& fields, bool mayCreate);

RecordsetSql BuildRecordsetSql(const CDatabase::Impl& db, const std::string& table,
                               const std::string& key, const std::vector<FieldBinding>& fields,
                               const DateRange& range);

// What a set does when it opens, up to its statements: range becomes the
// requested one with its bounds in the driver's form and its span of keys
// found, the table is prepared (PrepareTable with mayCreate) and the
// statements are built. tableName unquoted.
RecordsetSql OpenRecordsetSql(CDatabase::Impl& db, const std::string& tableName,
                              const std::vector<FieldBinding>& fields, bool mayCreate,
                              const DateRange& requested, DateRange& range);

// The number of rows the set's count statement finds within range.
long CountRows(CDatabase::Impl& db, const std::string& count, const DateRange& range);

}  // namespace ostrel::odbc
