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

std::string FreshPostgresDatabase() {
    std::string server = PostgresConnect();
    if (server.empty()) return {};
    static std::atomic<int> counter{0};
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::string name =
        "ostrel_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    CDatabase db;
    db.OpenEx(server);
    db.ExecuteSQL("CREATE DATABASE " + name);
    db.Close();
    return WithDatabase(server, name);
}

}  // namespace ostrel::test
