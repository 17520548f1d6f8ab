/*
 * Makes private databases and restricted roles on the test server by sending plain SQL over a
 * short-lived connection, then hands back the caller's connect string with only the Database or
 * UID entry changed. Generated names keep parallel tests apart.
 */
#include "tests/support/pg_database.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "platform/database.h"
#include "platform/odbc_connect_string.h"
#include "tests/support/temp_env.h"

namespace ostrel::test {

std::string WithDatabase(const std::string& connect, const std::string& database) {
    return odbc::WithConnectValue(connect, "Database", database);
}

namespace {

// A name that no other test of this or another process takes.
std::string UniqueName(const std::string& prefix) {
    // The pid separates processes, the counter separates calls within one, and the time covers a
    // reused pid: ostrel_test_4242_0_1000000, then ostrel_test_4242_1_1000250.
    static std::atomic<int> counter{0};
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return prefix + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
           std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

}  // namespace

std::string FreshPostgresDatabase() {
    std::string server = PostgresConnect();
    if (server.empty()) return {};
    const std::string name = UniqueName("ostrel_test_");
    CDatabase db;
    db.OpenEx(server);
    db.ExecuteSQL("CREATE DATABASE " + name);
    db.Close();
    return WithDatabase(server, name);
}

std::string PostgresRoleWithoutCreate(const std::string& connect) {
    const std::string role = UniqueName("ostrel_role_");
    CDatabase db;
    db.OpenEx(connect);
    db.ExecuteSQL("CREATE ROLE " + role + " LOGIN");
    // Every role has PUBLIC's rights, so a CREATE left there would reach the new role too.
    db.ExecuteSQL("REVOKE CREATE ON SCHEMA public FROM PUBLIC");
    db.ExecuteSQL("GRANT USAGE ON SCHEMA public TO " + role);
    db.ExecuteSQL("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO " + role);
    db.Close();
    return odbc::WithConnectValue(connect, "UID", role);
}

}  // namespace ostrel::test
