/*
 * Wraps ODBC handles and turns failed ODBC calls into CDBException. Return codes pass through
 * CheckOdbc, which reads the diagnostic record and splits it into a message and a
 * "State:..,Native:..,Origin:.." text; StateOf later takes the state back out of that text. A
 * connection remembers whether its connect succeeded, so that Disconnect acts only on one that
 * did.
 */
#include "platform/odbc_handle.h"

#include "platform/connect_string.h"
#include "platform/database.h"

namespace ostrel::odbc {

OdbcHandle::OdbcHandle(SQLSMALLINT type, SQLHANDLE parent) : m_type(type) {
    SQLRETURN rc = SQLAllocHandle(type, parent, &m_handle);
    if (!SQL_SUCCEEDED(rc)) {
        // Set to null before throwing, so that a failed allocation leaves no handle to free.
        m_handle = SQL_NULL_HANDLE;
        // An environment has no parent whose diagnostics could be read, so the error is made up
        // here.
        if (type == SQL_HANDLE_ENV) {
            throw CDBException("Cannot allocate the ODBC environment",
                               "State:HY001,Native:0,Origin:");
        }
        // The new handle does not exist, so the diagnostics are on its parent: the connection for
        // a statement, the environment for a connection.
        CheckOdbc(rc, type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, parent,
                  "SQLAllocHandle");
    }
}

OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept {
    if (this != &other) {
        // Frees the old handle while m_type still describes it; the type is overwritten on the
        // next line.
        Reset();
        m_type = other.m_type;
        // Leaves the source null, so that only one object frees the handle.
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

void OdbcHandle::Reset() {
    if (m_handle != SQL_NULL_HANDLE) {
        SQLFreeHandle(m_type, m_handle);
        m_handle = SQL_NULL_HANDLE;
    }
}

void OdbcConnection::Connect(const std::string& connect, unsigned loginTimeoutSeconds) {
    // A driver that has no login time-out keeps its own; that is no failure.
    SQLSetConnectAttr(m_dbc.Get(), SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // A modifiable copy, because SQLDriverConnect takes a non-const pointer.
    std::string in = connect;
    SQLRETURN rc = SQLDriverConnect(m_dbc.Get(), nullptr, reinterpret_cast<SQLCHAR*>(in.data()),
                                    SQL_NTS, out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    try {
        CheckOdbc(rc, SQL_HANDLE_DBC, m_dbc.Get(), "SQLDriverConnect");
    } catch (const CDBException& e) {
        // The driver manager quotes the connect string in some of its
        // messages ("Can't open lib '...'"); no password leaves this call.
        throw CDBException(MaskSecretsInMessage(e.m_strError, connect),
                           MaskSecretsInMessage(e.m_strStateNativeOrigin, connect));
    }
    // Reached only on success; after a failed connect, Disconnect does nothing.
    m_connected = true;
}

void OdbcConnection::Disconnect() {
    if (m_connected) {
        SQLDisconnect(m_dbc.Get());
        m_connected = false;
    }
}

// Moves the leading bracketed parts into the origin: "[A][B]no table" gives "[A][B]" and "no
// table". Brackets later in the text stay in the message, as does an opening one that is never
// closed.
std::pair<std::string, std::string> SplitOrigin(const std::string& message) {
    std::size_t pos = 0;
    while (pos < message.size() && message[pos] == '[') {
        std::size_t close = message.find(']', pos);
        if (close == std::string::npos) break;
        pos = close + 1;
    }
    return {message.substr(0, pos), message.substr(pos)};
}

std::string StateOf(const std::string& stateNativeOrigin) {
    const std::string prefix = "State:";
    if (stateNativeOrigin.rfind(prefix, 0) != 0) return {};
    std::size_t end = stateNativeOrigin.find(',', prefix.size());
    // For "State:08001,Native:0,Origin:" the comma is at 11 and the prefix is 6 long, so 5
    // characters are taken: "08001". Without a comma, substr stops at the end of the text.
    return stateNativeOrigin.substr(prefix.size(), end - prefix.size());
}

void ExecDirect(SQLHSTMT stmt, std::string sql) {
    const SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
    // Returned, for example, by an UPDATE or DELETE that matches no row; CheckOdbc would throw, as
    // SQL_SUCCEEDED does not cover it.
    if (rc == SQL_NO_DATA) return;
    CheckOdbc(rc, SQL_HANDLE_STMT, stmt, "SQLExecDirect");
}

void CheckOdbc(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what) {
    if (SQL_SUCCEEDED(rc)) return;
    // An invalid handle has no diagnostics to read, so this case is handled before asking for
    // them.
    if (rc == SQL_INVALID_HANDLE) {
        throw CDBException(std::string(what) + ": invalid handle", "State:HY000,Native:0,Origin:");
    }
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[2048] = {};
    SQLSMALLINT textLength = 0;
    // Only the first record: some drivers misbehave when asked for more.
    SQLRETURN diag =
        SQLGetDiagRec(handleType, handle, 1, state, &native, text, sizeof text, &textLength);
    if (!SQL_SUCCEEDED(diag)) {
        throw CDBException(std::string(what) + " failed", "State:HY000,Native:0,Origin:");
    }
    auto [origin, message] = SplitOrigin(reinterpret_cast<const char*>(text));
    throw CDBException(message, "State:" + std::string(reinterpret_cast<const char*>(state)) +
                                    ",Native:" + std::to_string(native) + ",Origin:" + origin);
}

}  // namespace ostrel::odbc
