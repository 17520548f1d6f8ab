// A private PostgreSQL database for one test. Tests run in parallel, so each
// one that wants PostgreSQL makes its own database on the test server that
// OSTREL_TEST_PG_CONNECT names. The databases are left to the throwaway
// server, which the test run removes as a whole.
#pragma once

#include <string>

namespace ostrel::test {

// Creates a new, uniquely named database and returns the connect string for
// it; "" when this run has no PostgreSQL server. Throws CDBException when the
// server cannot be reached.
std::string FreshPostgresDatabase();

// A new login role on the server of connect (a database of the test
// server) with no more than the rights to read and change rows: USAGE on the
// schema public, SELECT, INSERT, UPDATE and DELETE on the tables that exist
// there now; no CREATE in the schema (taken from PUBLIC in that database).
// Returns connect for that role. Throws CDBException.
std::string PostgresRoleWithoutCreate(const std::string& connect);

// connect with its Database= entry (any case) replaced by database, or the
// entry appended when it has none.
std::string WithDatabase(const std::string& connect, const std::string& database);

}  // namespace ostrel::test
