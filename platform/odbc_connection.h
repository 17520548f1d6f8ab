// CDatabase::Impl: the environment and connection handles of one CDatabase,
// the driver's identifier quoting, and a cache of prepared statements keyed
// by their SQL text. Every operation of CDatabase and CRecordset runs through
// Run(), which reconnects first when the server dropped the connection during
// an earlier operation, and marks the connection lost when the operation
// fails with a connection error (the failing operation still throws).
// The time-outs and the reconnect interval are CDatabase's (database.h).
// Record sets never keep statement handles across calls: a reconnect frees
// the cache and statements are prepared again on first use.
// Not thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/database.h"
#include "platform/odbc_handle.h"

namespace ostrel {

struct CDatabase::Impl {
    enum class Dbms { Sqlite, Postgres, Other };

    ~Impl() { Disconnect(); }

    void Connect(const std::string& connect, bool readOnly = false);
    void Disconnect();
    // Open from OpenEx to Close, also while the server is unreachable.
    bool IsOpen() const { return m_open; }
    bool IsLost() const { return m_lost; }
    bool HasConnection() const { return m_connection != nullptr; }
    // Opened with CDatabase::openReadOnly: nothing is to be created.
    bool ReadOnly() const { return m_readOnly; }

    // Reconnects when a connection error met an earlier operation, runs f,
    // and notes a connection error that f meets.
    template <class F>
    decltype(auto) Run(F&& f) {
        EnsureConnected();
        try {
            return f();
        } catch (const CDBException& e) {
            NoteFailure(e);
            throw;
        }
    }

    // A prepared statement for sql (cached); its cursor is closed and its
    // parameters reset by the caller after use.
    SQLHSTMT Prepared(const std::string& sql);
    // Runs sql once without results; SQL_NO_DATA is no failure.
    void ExecDirect(const std::string& sql);

    SQLHDBC Dbc() const { return m_connection->Get(); }
    Dbms GetDbms() const { return m_dbms; }
    // Whether texts travel as wide (UTF-16) characters: every driver but
    // SQLite's, whose narrow texts are UTF-8 already, while others convert
    // narrow texts to the process locale.
    bool WideText() const { return m_dbms != Dbms::Sqlite; }
    // name, with or without brackets, in the driver's identifier quotes.
    std::string Quote(std::string_view name) const;
    // sql with every [name] outside string literals quoted as above.
    std::string TranslateBrackets(std::string_view sql) const;

private:
    using Clock = std::chrono::steady_clock;
    struct FailedAttempt {
        Clock::time_point when;  // when it had failed
        CDBException error;
    };

    // Connects m_connection with m_driverConnect; throws on failure.
    void OpenConnection();
    void EnsureConnected();
    void NoteFailure(const CDBException& e);
    bool ConnectionDead() const;
    void DetectDbms();

    odbc::OdbcHandle m_env;
    std::unique_ptr<odbc::OdbcConnection> m_connection;
    std::map<std::string, odbc::OdbcHandle> m_statements;  // freed before the connection
    std::string m_connect;
    std::string m_driverConnect;  // m_connect, perhaps with a busy time-out added
    bool m_open = false;
    bool m_readOnly = false;
    bool m_lost = false;                             // reconnect before the next operation
    std::optional<FailedAttempt> m_failedReconnect;  // the last one, while lost
    Dbms m_dbms = Dbms::Other;
    std::string m_quoteOpen = "\"";
    std::string m_quoteClose = "\"";
};

}  // namespace ostrel
