/*
 * Makes columns of an existing table accept NULL where the record set binds a null flag for them.
 * AllowNulls collects the names of those columns and picks the way for the database in use.
 * PostgreSQL gets one ALTER per column that still refuses NULL. For SQLite the table is rebuilt
 * under a temporary name inside a transaction and then takes the old name. Both first ask the
 * catalog, so a table that already allows the NULLs is left untouched.
 */
#include "platform/database_recordset_nulls.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "platform/database_recordset_binding.h"
#include "platform/odbc_handle.h"

namespace ostrel::odbc {
namespace {

// Strips one pair of brackets or double quotes, as the catalogs list plain names: [Price] becomes
// Price. An unquoted name is returned as it is. The result points into the argument's text, which
// must outlive it.
std::string_view Bare(std::string_view name) {
    if (name.size() >= 2 && (name.front() == '[' || name.front() == '"')) {
        name = name.substr(1, name.size() - 2);
    }
    return name;
}

// One column of a result row as text; nothing for NULL.
std::optional<std::string> TextAt(SQLHSTMT stmt, SQLUSMALLINT column) {
    std::string out;
    char chunk[512];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, chunk, sizeof chunk, &indicator);
        if (rc == SQL_NO_DATA) break;
        CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLGetData");
        // Kept apart from an empty text, because a column without a default must differ from one
        // whose default is empty.
        if (indicator == SQL_NULL_DATA) return std::nullopt;
        const std::size_t room = sizeof chunk - 1;
        // A longer remainder means a full chunk: 1200 bytes arrive as 511, 511 and 178.
        const std::size_t got = indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(room)
                                    ? room
                                    : static_cast<std::size_t>(indicator);
        out.append(chunk, got);
        if (rc == SQL_SUCCESS) break;
    }
    return out;
}

// The rows of a query with one text parameter, each as its columns' texts.
std::vector<std::vector<std::optional<std::string>>> Query(CDatabase::Impl& db,
                                                           const std::string& sql,
                                                           const std::string& parameter,
                                                           SQLUSMALLINT columns) {
    // A statement of its own, not one from the Prepared cache, for queries that run only while a
    // table is being adapted.
    OdbcHandle stmt(SQL_HANDLE_STMT, db.Dbc());
    std::string text = sql;
    CheckOdbc(SQLPrepare(stmt.Get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS),
              SQL_HANDLE_STMT, stmt.Get(), "SQLPrepare");
    Params params(db.WideText());
    Cell cell;
    cell.text = parameter;
    // AddCell reads only the kind, the length and the null flag of a binding, so no member is
    // needed. The length cuts the parameter at 255.
    params.AddCell({FieldKind::Text, "", nullptr, 255, nullptr}, cell);
    params.Bind(stmt.Get());
    CheckOdbc(SQLExecute(stmt.Get()), SQL_HANDLE_STMT, stmt.Get(), "SQLExecute");
    std::vector<std::vector<std::optional<std::string>>> rows;
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt.Get());
        if (rc == SQL_NO_DATA) break;
        CheckOdbc(rc, SQL_HANDLE_STMT, stmt.Get(), "SQLFetch");
        auto& row = rows.emplace_back();
        // Copies every value out, so callers can change tables with no result still being read.
        for (SQLUSMALLINT c = 1; c <= columns; ++c) row.push_back(TextAt(stmt.Get(), c));
    }
    return rows;
}

// ODBC passes this integer attribute in the pointer argument itself, hence the casts.
void SetAutocommit(SQLHDBC dbc, bool on) {
    CheckOdbc(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                                    on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                0),
              SQL_HANDLE_DBC, dbc, "SQLSetConnectAttr");
}

// An exact comparison, case included, so quotes must be stripped from the names beforehand.
bool Contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void AllowNullsPostgres(CDatabase::Impl& db, const std::string& table,
                        const std::vector<std::string>& nullable) {
    // to_regclass gives NULL for an unknown table, so the query then finds no rows and nothing is
    // altered. A positive attnum leaves out system columns.
    const auto rows = Query(db,
                            "SELECT a.attname FROM pg_attribute a WHERE a.attrelid = "
                            "to_regclass(?) AND a.attnum > 0 AND NOT a.attisdropped "
                            "AND a.attnotnull",
                            table, 1);
    for (const auto& row : rows) {
        if (!row[0] || !Contains(nullable, *row[0])) continue;
        db.ExecDirect("ALTER TABLE " + table + " ALTER COLUMN " + db.Quote(*row[0]) +
                      " DROP NOT NULL");
    }
}

void AllowNullsSqlite(CDatabase::Impl& db, const std::string& table,
                      const std::vector<std::string>& nullable) {
    const std::string bare(Bare(table));
    // cid order: name, type, notnull, dflt_value, pk.
    const auto columns = Query(db,
                               "SELECT name, type, \"notnull\", dflt_value, pk "
                               "FROM pragma_table_info(?) ORDER BY cid",
                               bare, 5);
    // The rebuild copies the whole table, so it is done only if a column that must take NULL is
    // still declared NOT NULL.
    const bool refuses = std::any_of(columns.begin(), columns.end(), [&](const auto& c) {
        return c[0] && Contains(nullable, *c[0]) && c[2].value_or("0") != "0";
    });
    if (!refuses) return;

    std::vector<std::string> keyColumns;
    for (const auto& c : columns) {
        if (c[4].value_or("0") != "0") keyColumns.push_back(c[0].value_or(""));
    }
    // A single INTEGER key is the row id itself; otherwise the row ids are
    // copied beside the columns, so that the insertion order stays.
    const bool rowidKey =
        keyColumns.size() == 1 && std::any_of(columns.begin(), columns.end(), [&](const auto& c) {
            std::string type = c[1].value_or("");
            std::transform(type.begin(), type.end(), type.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
            // SQLite makes a key an alias of the row id only for the type name INTEGER, in any
            // case; INT does not count.
            return c[0] == keyColumns[0] && type == "INTEGER";
        });
    const std::string rebuilt = db.Quote(bare + "_rebuilt");
    std::string create = "CREATE TABLE " + rebuilt + " (";
    std::string names;
    for (const auto& c : columns) {
        const std::string name = c[0].value_or("");
        std::string definition = db.Quote(name) + " " + c[1].value_or("");
        // The key must be declared on the column here to remain the row id. Other keys are added
        // as a clause after all columns.
        if (rowidKey && name == keyColumns[0]) definition += " PRIMARY KEY";
        if (c[2].value_or("0") != "0" && !Contains(nullable, name)) definition += " NOT NULL";
        if (c[3]) definition += " DEFAULT " + *c[3];
        // Must come before names grows, since an empty names marks the first column for both
        // lists. With id as INTEGER key and a nullable price, REAL NOT NULL before, the list
        // becomes id INTEGER PRIMARY KEY, price REAL, with the names quoted.
        create += (names.empty() ? "" : ", ") + definition;
        names += (names.empty() ? "" : ", ") + db.Quote(name);
    }
    if (!rowidKey && !keyColumns.empty()) {
        std::string key;
        for (const std::string& k : keyColumns) key += (key.empty() ? "" : ", ") + db.Quote(k);
        create += ", PRIMARY KEY (" + key + ")";
    }
    create += ")";
    const std::string copied = rowidKey ? names : "rowid, " + names;

    // From here to the commit all steps form one transaction, so a failure does not leave the
    // table dropped and its copy unnamed.
    SetAutocommit(db.Dbc(), false);
    try {
        // Read before the drop, which removes the indexes and their entries. Indexes that SQLite
        // makes itself for constraints have no SQL and are left out.
        const auto indexes = Query(db,
                                   "SELECT sql FROM sqlite_master WHERE type = 'index' "
                                   "AND tbl_name = ? AND sql IS NOT NULL",
                                   bare, 1);
        db.ExecDirect(create);
        db.ExecDirect("INSERT INTO " + rebuilt + " (" + copied + ") SELECT " + copied + " FROM " +
                      table);
        db.ExecDirect("DROP TABLE " + table);
        db.ExecDirect("ALTER TABLE " + rebuilt + " RENAME TO " + table);
        // Runs after the rename, because the saved statements name the table by its old name.
        for (const auto& index : indexes) db.ExecDirect(index[0].value_or(""));
        CheckOdbc(SQLEndTran(SQL_HANDLE_DBC, db.Dbc(), SQL_COMMIT), SQL_HANDLE_DBC, db.Dbc(),
                  "SQLEndTran");
        SetAutocommit(db.Dbc(), true);
    } catch (...) {
        // Results are ignored here so that the first error is the one rethrown. The rollback comes
        // before autocommit is switched on, as switching it on would commit the open work.
        SQLEndTran(SQL_HANDLE_DBC, db.Dbc(), SQL_ROLLBACK);
        SQLSetConnectAttr(db.Dbc(), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON)), 0);
        throw;
    }
}

}  // namespace

// Table goes into the statements as given, so it must already be quoted where its name needs it.
// Any other database is left as it is.
void AllowNulls(CDatabase::Impl& db, const std::string& table,
                const std::vector<FieldBinding>& fields) {
    std::vector<std::string> nullable;
    for (const FieldBinding& f : fields) {
        if (f.isNull != nullptr) nullable.emplace_back(Bare(f.column));
    }
    // Without null flags there is nothing to change, and the catalog is not asked.
    if (nullable.empty()) return;
    switch (db.GetDbms()) {
        case CDatabase::Impl::Dbms::Postgres:
            AllowNullsPostgres(db, table, nullable);
            break;
        case CDatabase::Impl::Dbms::Sqlite:
            AllowNullsSqlite(db, table, nullable);
            break;
        case CDatabase::Impl::Dbms::Other:
            break;
    }
}

}  // namespace ostrel::odbc
