// RAII owners of ODBC handles and the one checking helper through which every
// ODBC call of the database layer goes. OdbcHandle frees its handle on
// destruction; OdbcConnection also disconnects a connected handle first.
// CheckOdbc turns a failed call into CDBException from the first diagnostic
// record (only record 1 is read: some drivers misbehave when asked for more).
// Not thread-safe; each object belongs to the thread using its connection.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <utility>

namespace ostrel::odbc {

class OdbcHandle {
public:
    OdbcHandle() = default;
    // Allocates a handle of the given type under parent (SQL_NULL_HANDLE for
    // the environment).
    OdbcHandle(SQLSMALLINT type, SQLHANDLE parent);
    ~OdbcHandle() { Reset(); }
    OdbcHandle(OdbcHandle&& other) noexcept
        : m_type(other.m_type), m_handle(std::exchange(other.m_handle, nullptr)) {}
    OdbcHandle& operator=(OdbcHandle&& other) noexcept;
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;

    SQLHANDLE Get() const { return m_handle; }
    SQLSMALLINT Type() const { return m_type; }
    explicit operator bool() const { return m_handle != SQL_NULL_HANDLE; }
    void Reset();

private:
    SQLSMALLINT m_type = 0;
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

// A connection handle that is disconnected before it is freed.
class OdbcConnection {
public:
    explicit OdbcConnection(SQLHENV env) : m_dbc(SQL_HANDLE_DBC, env) {}
    ~OdbcConnection() { Disconnect(); }
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // SQLDriverConnect without prompting, given at most loginTimeoutSeconds
    // (SQL_ATTR_LOGIN_TIMEOUT; 0 waits as long as the driver does); throws
    // CDBException.
    void Connect(const std::string& connect, unsigned loginTimeoutSeconds);
    void Disconnect();
    SQLHDBC Get() const { return m_dbc.Get(); }
    bool IsConnected() const { return m_connected; }

private:
    OdbcHandle m_dbc;
    bool m_connected = false;
};

// Throws CDBException when rc is neither SQL_SUCCESS nor
// SQL_SUCCESS_WITH_INFO. what names the call for the rare case that the
// driver leaves no diagnostic record.
void CheckOdbc(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what);

// Runs sql on stmt with SQLExecDirect, checked as CheckOdbc does; SQL_NO_DATA
// (a searched change that touched no row) is no error.
void ExecDirect(SQLHSTMT stmt, std::string sql);

// Splits a driver message into its leading bracketed origin
// ("[unixODBC][Driver Manager]") and the text after it.
std::pair<std::string, std::string> SplitOrigin(const std::string& message);

// The SQLSTATE inside a CDBException's state text ("" when none).
std::string StateOf(const std::string& stateNativeOrigin);

}  // namespace ostrel::odbc
