// SqliteLock: another program holding a SQLite database file, as tests and
// benchmarks need it: a connection of its own (through the sqlite3 library,
// not ODBC) that holds an exclusive transaction on the file while the object
// lives, so every other connection's reads and writes wait for the driver's
// busy time-out and then fail. Holding only the writes (a write transaction
// that has not written yet) lets the others read but not write. Release()
// ends it early. Header-only; the user links sqlite3.
#pragma once

#include <sqlite3.h>

#include <string>

namespace ostrel::test {

class SqliteLock {
public:
    enum class Hold { Everything, Writes };

    explicit SqliteLock(const std::string& path, Hold hold = Hold::Everything) {
        if (sqlite3_open(path.c_str(), &m_db) == SQLITE_OK) {
            // The file's owner may be writing just now: wait for it to finish.
            sqlite3_busy_timeout(m_db, 10000);
            const char* begin = hold == Hold::Everything ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE";
            m_locked = sqlite3_exec(m_db, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
        }
    }
    ~SqliteLock() {
        Release();
        sqlite3_close(m_db);
    }
    SqliteLock(const SqliteLock&) = delete;
    SqliteLock& operator=(const SqliteLock&) = delete;

    bool Locked() const { return m_locked; }
    void Release() {
        if (m_locked) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_locked = false;
    }

private:
    sqlite3* m_db = nullptr;
    bool m_locked = false;
};

}  // namespace ostrel::test
