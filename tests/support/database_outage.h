// DatabaseOutage: takes a test database away and gives it back, as a real
// outage does: a SQLite file held by another connection's exclusive
// transaction (readers and writers of every other connection get "database
// is locked"; with WritersOnly an immediate transaction, which lets readers
// on), or the PostgreSQL test server paused (stopped, keeping its data) and
// resumed. While a PostgreSQL outage object lives, connections try to
// reconnect at every operation (no reconnect interval), so the code under
// test meets the server as soon as it is back. Tests that pause the server must run alone
// (RUN_SERIAL). Header-only; tests that use it link sqlite3.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/database.h"

namespace ostrel::test {

// Runs scripts/pg-test-server.sh with action ("pause", "resume", "restart")
// on the server of this test run.
inline void RunPgTestServer(const std::string& action) {
    const char* data = std::getenv("OSTREL_TEST_PG_DATADIR");
    ASSERT_NE(data, nullptr) << "no PostgreSQL test server";
    const std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
        "scripts/pg-test-server.sh";
    const std::string command = script.string() + " " + action + " '" + data + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class DatabaseOutage {
public:
    enum class Lock { ReadersAndWriters, WritersOnly };

    // sqliteFile: the database file to hold; "" for the PostgreSQL server.
    explicit DatabaseOutage(std::string sqliteFile, Lock lock = Lock::ReadersAndWriters)
        : m_file(std::move(sqliteFile)), m_lock(lock) {
        if (m_file.empty()) CDatabase::SetReconnectInterval(std::chrono::milliseconds(0));
    }
    ~DatabaseOutage() {
        if (m_active) End();
        if (m_file.empty()) CDatabase::SetReconnectInterval(m_reconnectInterval);
    }
    DatabaseOutage(const DatabaseOutage&) = delete;
    DatabaseOutage& operator=(const DatabaseOutage&) = delete;

    void Begin() {
        ASSERT_FALSE(m_active);
        if (m_file.empty()) {
            RunPgTestServer("pause");
        } else {
            ASSERT_EQ(sqlite3_open(m_file.c_str(), &m_db), SQLITE_OK) << m_file;
            const char* begin = m_lock == Lock::WritersOnly ? "BEGIN IMMEDIATE" : "BEGIN EXCLUSIVE";
            ASSERT_EQ(sqlite3_exec(m_db, begin, nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(m_db);
        }
        m_active = true;
    }

    void End() {
        ASSERT_TRUE(m_active);
        m_active = false;
        if (m_file.empty()) {
            RunPgTestServer("resume");
        } else {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }

private:
    std::string m_file;
    Lock m_lock;
    std::chrono::milliseconds m_reconnectInterval = CDatabase::GetReconnectInterval();
    sqlite3* m_db = nullptr;
    bool m_active = false;
};

}  // namespace ostrel::test
