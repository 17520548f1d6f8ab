/*
 * Builds the statement texts a record set runs, after settling what they depend on: a readable
 * table, a key column and a span of keys. OpenRecordsetSql drives this in a fixed order, since the
 * key search needs the key name that PrepareTable returns, and the texts need the keys that
 * FindKeys leaves in the DateRange. The texts carry only question marks for values, so each
 * condition built by DateRange has a twin that adds its parameters, and both must keep the same
 * order and the same tests. Failures leave as exceptions.
 */
#include "platform/database_recordset_sql.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "platform/database_recordset_nulls.h"
#include "platform/odbc_handle.h"

namespace ostrel::odbc {

namespace {

// Strips one pair of brackets, so "[Date]" and "Date" compare equal. A lone "[" is too short to be
// a pair and stays as it is.
std::string_view Bare(std::string_view name) {
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    return name;
}

std::string ColumnType(const FieldBinding& f) {
    switch (f.kind) {
        case FieldKind::Text:
            return "VARCHAR(" + std::to_string(f.maxLength) + ")";
        case FieldKind::Int:
            return "INTEGER";
        case FieldKind::Byte:
            return "SMALLINT";
        case FieldKind::Single:
            return "REAL";
        case FieldKind::Date:
            return "TIMESTAMP";
    }
    return {};
}

// The column names of table, by a query that needs only the SELECT right;
// throws when the table cannot be read (missing, no right, no connection).
std::vector<std::string> ColumnsOf(CDatabase::Impl& db, const std::string& table) {
    OdbcHandle stmt(SQL_HANDLE_STMT, db.Dbc());
    // The condition is never true, so no row is read, yet the result still describes its columns.
    ExecDirect(stmt.Get(), "SELECT * FROM " + table + " WHERE 1=0");
    SQLSMALLINT count = 0;
    CheckOdbc(SQLNumResultCols(stmt.Get(), &count), SQL_HANDLE_STMT, stmt.Get(),
              "SQLNumResultCols");
    std::vector<std::string> columns;
    // ODBC numbers result columns from 1.
    for (SQLSMALLINT i = 1; i <= count; ++i) {
        SQLCHAR columnName[256] = {};
        SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        CheckOdbc(SQLDescribeCol(stmt.Get(), static_cast<SQLUSMALLINT>(i), columnName,
                                 sizeof columnName, &length, &type, &size, &digits, &nullable),
                  SQL_HANDLE_STMT, stmt.Get(), "SQLDescribeCol");
        columns.emplace_back(reinterpret_cast<const char*>(columnName));
    }
    return columns;
}

}  // namespace

void DateRange::RequireDateColumn(const std::vector<FieldBinding>& fields) const {
    for (const FieldBinding& f : fields) {
        // Brackets are dropped on both sides, as either name may carry them; the comparison still
        // minds upper and lower case.
        if (f.kind == FieldKind::Date && Bare(f.column) == Bare(column)) return;
    }
    throw std::invalid_argument("SetDateRange: " + column + " is no date column of the set");
}

std::optional<LocalFields> DateRange::UpperExclusive() const {
    if (!to) return std::nullopt;
    // The upper end is exclusive one second later, so that a stored value
    // with a fraction of its last second still counts. Past 9999-12-31
    // 23:59:59 there is no later date a column can hold: no upper end.
    const LocalFields next = NextSecond(*to);
    // For example, an end of 2024-05-31 23:59:59 becomes "< 2024-06-01 00:00:00", which still
    // takes in 23:59:59.500. An end of 9999-12-31 23:59:59 would give the year 10000 and so sets
    // no bound.
    if (next.year > 9999) return std::nullopt;
    return next;
}

std::string DateRange::DateCondition(const CDatabase::Impl& db, bool indexed) const {
    // SQLite's unary + takes the column out of reach of its index.
    std::string column;
    if (!indexed && db.GetDbms() == CDatabase::Impl::Dbms::Sqlite) column = "+";
    // The local column hides the member of the same name, hence this->.
    column += db.Quote(this->column);
    std::string condition;
    if (from) condition = column + " >= ?";
    // Asks UpperExclusive rather than testing to, just as AddDateParams does: an end that yields
    // no bound must add neither a mark here nor a parameter there.
    if (UpperExclusive()) {
        if (!condition.empty()) condition += " AND ";
        condition += column;
        condition += " < ?";
    }
    return condition;
}

void DateRange::AddDateParams(Params& params) const {
    if (from) params.AddTimestamp(TimestampOf(*from), asText);
    if (const auto upper = UpperExclusive()) params.AddTimestamp(TimestampOf(*upper), asText);
}

DateRange DateRange::Requested(const std::string& column, std::optional<LocalFields> from,
                               std::optional<LocalFields> to) {
    DateRange range;
    range.column = column;
    range.from = from;
    range.to = to;
    return range;
}

void DateRange::FindKeys(CDatabase::Impl& db, const std::string& table, const std::string& key) {
    // The old span is dropped first, so an empty range leaves no key bounds behind.
    firstKey = lastKey = std::nullopt;
    if (Empty()) return;
    // Uses the date condition alone, as the keys are what is being looked for. It can be empty
    // though the range is not, when the only bound is an end at the last second of 9999; the query
    // then spans the whole table.
    const std::string condition = DateCondition(db, true);
    std::string sql = "SELECT MIN(" + key + "), MAX(" + key + ") FROM " + table;
    if (!condition.empty()) sql += " WHERE " + condition;
    SQLHSTMT stmt = db.Prepared(sql);
    StatementUse use(stmt);
    Params params(db.WideText());
    AddDateParams(params);
    params.Bind(stmt);
    CheckOdbc(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
    // MIN and MAX without GROUP BY give one row even when nothing matches; both values are then
    // NULL, which is tested below.
    CheckOdbc(SQLFetch(stmt), SQL_HANDLE_STMT, stmt, "SQLFetch");
    SQLBIGINT first = 0, last = 0;
    SQLLEN firstIndicator = 0, lastIndicator = 0;
    CheckOdbc(SQLGetData(stmt, 1, SQL_C_SBIGINT, &first, sizeof first, &firstIndicator),
              SQL_HANDLE_STMT, stmt, "SQLGetData");
    CheckOdbc(SQLGetData(stmt, 2, SQL_C_SBIGINT, &last, sizeof last, &lastIndicator),
              SQL_HANDLE_STMT, stmt, "SQLGetData");
    if (firstIndicator == SQL_NULL_DATA || lastIndicator == SQL_NULL_DATA) {
        // With these bounds the statements ask for key >= 1 AND key <= 0, which no key meets.
        // Leaving the keys unset would instead drop the key condition altogether.
        firstKey = 1;  // no row: an empty span
        lastKey = 0;
        return;
    }
    firstKey = first;
    lastKey = last;
}

// The span only narrows the walk; it does not replace the date condition. If keys 10 and 12 lie in
// the range and 11 does not, the span is 10 to 12 and the date condition is what leaves 11 out.
// With all four bounds the marks stand for from, upper end, first key and last key, the order
// AddParams follows.
std::string DateRange::Condition(const CDatabase::Impl& db, const std::string& key) const {
    std::string condition = DateCondition(db, false);
    if (firstKey) condition += (condition.empty() ? "" : " AND ") + key + " >= ?";
    if (lastKey) condition += (condition.empty() ? "" : " AND ") + key + " <= ?";
    return condition;
}

void DateRange::AddParams(Params& params) const {
    AddDateParams(params);
    if (firstKey) params.AddBigInt(*firstKey);
    if (lastKey) params.AddBigInt(*lastKey);
}

// The table is looked up first: PostgreSQL checks the CREATE right even for
// CREATE TABLE IF NOT EXISTS on a table that exists, and a role may have
// only the rights to read and change the rows.
std::string PrepareTable(CDatabase::Impl& db, const std::string& table,
                         const std::vector<FieldBinding>& fields, bool mayCreate) {
    const bool sqlite = db.GetDbms() == CDatabase::Impl::Dbms::Sqlite;
    std::vector<std::string> columns;
    try {
        columns = ColumnsOf(db, table);
    } catch (const CDBException& lookup) {
        // A set that may not create passes the lookup's error on unchanged.
        if (!mayCreate) throw;
        std::string create = "CREATE TABLE IF NOT EXISTS " + table + " (" + db.Quote("ID") +
                             (sqlite ? " INTEGER PRIMARY KEY"
                                     : " BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
        for (const FieldBinding& f : fields) {
            create += ", " + db.Quote(f.column) + " " + ColumnType(f);
        }
        try {
            db.ExecDirect(create + ")");
        } catch (const CDBException&) {
            // Why the table could not be read says more than why it could
            // not be made (it may exist, unreadable for this role).
            throw lookup;
        }
        // Read again rather than assumed: IF NOT EXISTS also succeeds on a table that someone else
        // made in the meantime, perhaps with other columns.
        columns = ColumnsOf(db, table);
    }
    // The column list read above still holds afterwards, since AllowNulls keeps the table's
    // columns.
    if (mayCreate) AllowNulls(db, table, fields);
    // Matches "ID" in capitals only; a column named "id" counts as no key here.
    if (std::find(columns.begin(), columns.end(), "ID") != columns.end()) return db.Quote("ID");
    // A table made elsewhere, without our key.
    if (sqlite) return "rowid";
    if (!mayCreate) {
        throw CDBException("The table " + table + " has no column ID to walk its rows by.",
                           "State:42S22,Native:0,Origin:");
    }
    // PostgreSQL numbers the rows already in the table as it adds an identity column, so they get
    // keys too.
    db.ExecDirect("ALTER TABLE " + table + " ADD COLUMN " + db.Quote("ID") +
                  " BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    return db.Quote("ID");
}

RecordsetSql BuildRecordsetSql(const CDatabase::Impl& db, const std::string& table,
                               const std::string& key, const std::vector<FieldBinding>& fields,
                               const DateRange& range) {
    // The three lists grow in one loop, so columns, marks and assignments share the order of
    // fields; values must be bound in that order.
    std::string columns;
    std::string marks;
    std::string assignments;
    for (const FieldBinding& f : fields) {
        std::string q = db.Quote(f.column);
        columns += (columns.empty() ? "" : ", ") + q;
        marks += marks.empty() ? "?" : ", ?";
        assignments += (assignments.empty() ? "" : ", ") + q + " = ?";
    }
    // The key is always the first result column, and the fields follow from the second.
    const std::string select =
        "SELECT " + key + (columns.empty() ? "" : ", " + columns) + " FROM " + table;
    // The range's condition comes first, as its parameters do.
    const std::string condition = range.Condition(db, key);
    const std::string where = condition.empty() ? "" : " WHERE " + condition;
    // Ends ready for a further key test: " WHERE " without a range, " WHERE ... AND " with one.
    const std::string whereAnd = " WHERE " + condition + (condition.empty() ? "" : " AND ");

    RecordsetSql sql;
    sql.first = select + where + " ORDER BY " + key;
    sql.next = select + whereAnd + key + " > ? ORDER BY " + key;
    sql.last = select + where + " ORDER BY " + key + " DESC";
    // Descending order makes a LIMIT keep the rows nearest the key. Before key 8 with a limit of 3
    // it yields 7, 6, 5, where ascending order would yield 1, 2, 3. The reader has to turn the
    // page round.
    sql.prev = select + whereAnd + key + " < ? ORDER BY " + key + " DESC";
    sql.row = select + " WHERE " + key + " = ?";
    // A set without fields has no column list to write, so the row is made of defaults alone.
    sql.insert = columns.empty()
                     ? "INSERT INTO " + table + " DEFAULT VALUES"
                     : "INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")";
    // The key's mark comes last, after those of the assigned values.
    sql.update = "UPDATE " + table + " SET " + assignments + " WHERE " + key + " = ?";
    sql.deleteRow = "DELETE FROM " + table + " WHERE " + key + " = ?";
    // Keeps the range's condition, so rows before the key but outside the range survive; the
    // range's parameters go before the key.
    sql.deleteThrough = "DELETE FROM " + table + whereAnd + key + " <= ?";
    sql.count = "SELECT COUNT(*) FROM " + table + where;
    return sql;
}

RecordsetSql OpenRecordsetSql(CDatabase::Impl& db, const std::string& tableName,
                              const std::vector<FieldBinding>& fields, bool mayCreate,
                              const DateRange& requested, DateRange& range) {
    range = requested;
    // Set before FindKeys, which already binds the date bounds in this form.
    range.asText = db.GetDbms() == CDatabase::Impl::Dbms::Sqlite;
    const std::string table = db.Quote(tableName);
    const std::string key = PrepareTable(db, table, fields, mayCreate);
    range.FindKeys(db, table, key);
    return BuildRecordsetSql(db, table, key, fields, range);
}

// The count text must have been built with this same range, or its marks and the parameters added
// here would not match.
long CountRows(CDatabase::Impl& db, const std::string& count, const DateRange& range) {
    SQLHSTMT stmt = db.Prepared(count);
    StatementUse use(stmt);
    Params params(db.WideText());
    range.AddParams(params);
    params.Bind(stmt);
    CheckOdbc(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
    CheckOdbc(SQLFetch(stmt), SQL_HANDLE_STMT, stmt, "SQLFetch");
    SQLBIGINT rows = 0;
    SQLLEN indicator = 0;
    CheckOdbc(SQLGetData(stmt, 1, SQL_C_SBIGINT, &rows, sizeof rows, &indicator), SQL_HANDLE_STMT,
              stmt, "SQLGetData");
    return static_cast<long>(rows);
}

}  // namespace ostrel::odbc
