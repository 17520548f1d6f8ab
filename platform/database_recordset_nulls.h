// AllowNulls: alters a table so that the columns a record set binds with a
// NULL flag take NULL, where one refuses it (NOT NULL, from a table made
// elsewhere). PostgreSQL drops the constraint; SQLite, which cannot alter a
// column, rebuilds the table in one transaction (same columns, types,
// defaults, key and row ids, its indexes made again). Does nothing when every
// such column takes NULL already. Throws CDBException. Not thread-safe; on
// the thread of the set's connection.
#pragma once

#include <string>
#include <vector>

#include "platform/odbc_connection.h"
#include "platform/odbc_field_exchange.h"

namespace ostrel::odbc {

// table: the driver-quoted name, as PrepareTable takes it.
void AllowNulls(CDatabase::Impl& db, const std::string& table,
                const std::vector<FieldBinding>& fields);

}  // namespace ostrel::odbc
