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

// Rows whose date column lies within [from, to] (seconds since 1970 UTC,
// compared as local date-times to the second); a missing end is open.
struct DateRange {
    std::string column;  // as the set names it, with or without brackets
    std::optional<std::int64_t> from, to;
    bool asText = false;  // bounds as date texts (SQLite) rather than timestamps

    bool Empty() const { return !from && !to; }
    // Throws std::invalid_argument unless column is one of the Date fields.
    void RequireDateColumn(const std::vector<FieldBinding>& fields) const;
    // "col >= ? AND col < ?" or a part of it ("" for an empty range); its
    // parameters come before any other of a statement.
    std::string Condition(const CDatabase::Impl& db) const;
    void AddParams(Params& params) const;
};

// The statements of one set; the page queries take a LIMIT when they run.
struct RecordsetSql {
    std::string first, next, last, prev;  // pages (next, prev: after/before a key)
    std::string row;                      // one row by its key, whatever the range
    std::string insert, update, deleteRow, deleteThrough, count;
};

// Looks the table up and creates it only when it cannot be read (a CREATE
// that fails then throws the lookup's error); returns its key column, quoted
// (or SQLite's rowid for a table made elsewhere without one).
std::string PrepareTable(CDatabase::Impl& db, const std::string& table,
                         const std::vector<FieldBinding>& fields);

RecordsetSql BuildRecordsetSql(const CDatabase::Impl& db, const std::string& table,
                               const std::string& key, const std::vector<FieldBinding>& fields,
                               const DateRange& range);

}  // namespace ostrel::odbc
