/*
 * Keeps one ODBC connection usable even when the server drops it. OpenEx leads to Impl::Connect,
 * which extends the connect string and calls OpenConnection; EnsureConnected calls OpenConnection
 * again, with the same stored settings, once NoteFailure has marked the connection lost. Prepared
 * statements are cached by SQL text and must not outlive their connection, so the cache is cleared
 * before the connection is replaced or dropped. Bracketed names are rewritten with the quote
 * characters that DetectDbms found. Only the error count and the reconnect interval are shared by
 * the whole process, both as atomics.
 */
#include "platform/database.h"

#include <atomic>
#include <stdexcept>

#include "platform/odbc_connect_string.h"
#include "platform/odbc_connection.h"
#include "platform/user_folders.h"

namespace ostrel {

namespace {

CDBException NotOpen() {
    return CDBException("The database connection is not open.", "State:08003,Native:0,Origin:");
}

std::atomic<std::uint64_t> g_databaseErrors{0};

// Held as a plain count (5 s is 5000) so that it can be read and set atomically.
std::atomic<std::int64_t> g_reconnectIntervalMs{
    std::chrono::milliseconds(CDatabase::kReconnectInterval).count()};

}  // namespace

void CDBException::CountDatabaseError() {
    // Relaxed order is enough: the count is a bare tally that publishes no other data.
    g_databaseErrors.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t DatabaseErrorCount() {
    return g_databaseErrors.load(std::memory_order_relaxed);
}

void CDatabase::Impl::Connect(const std::string& connect, bool readOnly) {
    // Also forgets an earlier failed reconnect, so a new connect is never held back by the
    // interval.
    Disconnect();
    // The environment is made once and reused by later connects. ODBC wants its version set before
    // a connection handle is allocated from it.
    if (!m_env) {
        m_env = odbc::OdbcHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
        odbc::CheckOdbc(SQLSetEnvAttr(m_env.Get(), SQL_ATTR_ODBC_VERSION,
                                      reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                        SQL_HANDLE_ENV, m_env.Get(), "SQLSetEnvAttr");
    }
    m_connect = connect;
    // The SQLite3 ODBC driver takes its busy time-out only from the connect
    // string or the data source, and already waits with it while connecting;
    // psqlODBC takes the statement and lock time-outs and the keepalives
    // through its pqopt attribute. A read-only connection (the export, which
    // reads whole ranges in one statement) keeps the lock time-out and the
    // keepalives but turns the statement time-out off.
    odbc::PostgresBounds bounds;
    bounds.statementTimeout = readOnly ? std::chrono::milliseconds(0) : kStatementTimeout;
    bounds.lockTimeout = kLockTimeout;
    m_driverConnect =
        odbc::WithPostgresBounds(odbc::WithSqliteBusyTimeout(connect, kSqliteBusyTimeout), bounds);
    // The SQLite3 ODBC driver creates a missing database file unless told not to.
    if (readOnly) m_driverConnect = odbc::WithSqliteNoCreate(m_driverConnect);
    m_readOnly = readOnly;
    OpenConnection();
    // Reached only when OpenConnection did not throw; after a failed connect the database counts
    // as not open.
    m_open = true;
}

void CDatabase::Impl::Disconnect() {
    // Statement handles belong to the connection handle, so they are freed before it.
    m_statements.clear();
    m_connection.reset();
    m_open = false;
    m_lost = false;
    m_failedReconnect.reset();
}

void CDatabase::Impl::OpenConnection() {
    m_statements.clear();
    m_connection.reset();
    // Stays local until the driver has connected, so a failed attempt leaves m_connection empty.
    auto connection = std::make_unique<odbc::OdbcConnection>(m_env.Get());
    connection->Connect(m_driverConnect,
                        static_cast<unsigned>(std::chrono::seconds(kLoginTimeout).count()));
    if (m_readOnly) {
        // Drivers that know the attribute refuse writes; others ignore it.
        SQLSetConnectAttr(connection->Get(), SQL_ATTR_ACCESS_MODE,
                          reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
    }
    m_connection = std::move(connection);
    try {
        DetectDbms();
    } catch (...) {
        // Without a known DBMS and quote character the connection is of no use, so it is not kept.
        m_connection.reset();
        throw;
    }
}

void CDatabase::Impl::DetectDbms() {
    SQLCHAR name[256] = {};
    SQLSMALLINT length = 0;
    odbc::CheckOdbc(SQLGetInfo(Dbc(), SQL_DBMS_NAME, name, sizeof name, &length), SQL_HANDLE_DBC,
                    Dbc(), "SQLGetInfo");
    std::string dbms(reinterpret_cast<const char*>(name));
    if (dbms.find("SQLite") != std::string::npos) {
        m_dbms = Dbms::Sqlite;
    } else if (dbms.find("PostgreSQL") != std::string::npos) {
        m_dbms = Dbms::Postgres;
    } else {
        m_dbms = Dbms::Other;
    }
    SQLCHAR quote[8] = {};
    SQLRETURN rc = SQLGetInfo(Dbc(), SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length);
    // ODBC reports a blank when the driver cannot quote identifiers. A blank, an empty answer and
    // a failed call all fall back to the double quote.
    char q = SQL_SUCCEEDED(rc) ? static_cast<char>(quote[0]) : '"';
    if (q == '\0' || q == ' ') q = '"';
    m_quoteOpen.assign(1, q);
    m_quoteClose.assign(1, q == '[' ? ']' : q);
}

void CDatabase::Impl::EnsureConnected() {
    if (!m_open) throw NotOpen();
    if (!m_lost && m_connection) return;
    // The server dropped the connection during an earlier operation. A
    // failed attempt leaves us lost and is not repeated within the interval.
    if (m_failedReconnect && Clock::now() - m_failedReconnect->when < GetReconnectInterval()) {
        // Throws a copy, which DatabaseErrorCount does not count again. With an interval of 5000
        // ms, operations 1000 or 4999 ms after the failure end here, and one at 5000 ms tries to
        // connect.
        throw m_failedReconnect->error;
    }
    try {
        OpenConnection();
    } catch (const CDBException& e) {
        // The time is taken after the attempt failed, so the wait for the login does not use up
        // the interval.
        m_failedReconnect = FailedAttempt{Clock::now(), e};
        throw;
    }
    m_lost = false;
    m_failedReconnect.reset();
}

bool CDatabase::Impl::ConnectionDead() const {
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLRETURN rc = SQLGetConnectAttr(Dbc(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

// Decides from the SQLSTATE whether the connection is lost: "08S01" is by its prefix, while
// "23505" is only if the driver itself reports the connection dead.
void CDatabase::Impl::NoteFailure(const CDBException& e) {
    if (!m_connection) return;
    std::string state = odbc::StateOf(e.m_strStateNativeOrigin);
    // Class 08: connection exceptions; 57P01..57P03: the server shut down
    // or is starting.
    bool lost = state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" ||
                state == "57P03" || ConnectionDead();
    if (lost) {
        // A dead connection's statements are of no use; the next operation
        // connects again.
        m_statements.clear();
        m_lost = true;
    }
}

// The returned handle stays owned by the cache, and is valid only until a disconnect, a reconnect
// or a lost connection clears it.
SQLHSTMT CDatabase::Impl::Prepared(const std::string& sql) {
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) return it->second.Get();
    odbc::OdbcHandle stmt(SQL_HANDLE_STMT, Dbc());
    // SQLPrepare takes a pointer to non-const text, hence the copy.
    std::string text = sql;
    odbc::CheckOdbc(SQLPrepare(stmt.Get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS),
                    SQL_HANDLE_STMT, stmt.Get(), "SQLPrepare");
    return m_statements.emplace(sql, std::move(stmt)).first->second.Get();
}

void CDatabase::Impl::ExecDirect(const std::string& sql) {
    odbc::OdbcHandle stmt(SQL_HANDLE_STMT, Dbc());
    odbc::ExecDirect(stmt.Get(), sql);
}

// Takes a name with or without its brackets and doubles a closing quote inside it: with double
// quotes, [a"b] becomes "a""b".
std::string CDatabase::Impl::Quote(std::string_view name) const {
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    std::string out = m_quoteOpen;
    for (char c : name) {
        out += c;
        if (std::string_view(m_quoteClose) == std::string_view(&c, 1)) out += c;
    }
    return out + m_quoteClose;
}

// Rewrites names outside string literals only: [Typ]='[x]' becomes "Typ"='[x]'. A doubled '' flips
// inLiteral twice and so stays inside the literal; a "[" without a "]" is copied as it is.
std::string CDatabase::Impl::TranslateBrackets(std::string_view sql) const {
    std::string out;
    bool inLiteral = false;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (c == '\'') inLiteral = !inLiteral;
        if (!inLiteral && c == '[') {
            std::size_t close = sql.find(']', i);
            if (close != std::string_view::npos) {
                out += Quote(sql.substr(i, close - i + 1));
                // Stops on the "]"; the loop's own step moves past it.
                i = close;
                continue;
            }
        }
        out += c;
    }
    return out;
}

CDatabase::CDatabase() : m_impl(std::make_unique<Impl>()) {}

CDatabase::~CDatabase() = default;

void CDatabase::OpenEx(const std::string& connect, unsigned options) {
    // Unknown options are refused before the present connection is touched.
    if ((options & ~unsigned{openReadOnly}) != 0) {
        throw std::invalid_argument("CDatabase::OpenEx: options must be 0 or openReadOnly");
    }
    m_impl->Connect(connect, (options & openReadOnly) != 0);
    m_connect = connect;
}

bool CDatabase::IsReadOnly() const {
    return m_impl->ReadOnly();
}

void CDatabase::Close() {
    m_impl->Disconnect();
}

bool CDatabase::IsOpen() const {
    return m_impl->IsOpen();
}

bool CDatabase::ConnectionLost() const {
    return m_impl->IsLost();
}

void CDatabase::ExecuteSQL(const std::string& sql) {
    m_impl->Run([&] { m_impl->ExecDirect(m_impl->TranslateBrackets(sql)); });
}

namespace {

// ODBC has no call that begins a transaction: with autocommit off, the next statement starts one.
void SetAutocommit(SQLHDBC dbc, bool on) {
    odbc::CheckOdbc(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                                          on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                      0),
                    SQL_HANDLE_DBC, dbc, "SQLSetConnectAttr");
}

}  // namespace

void CDatabase::BeginTrans() {
    m_impl->Run([&] { SetAutocommit(m_impl->Dbc(), false); });
}

void CDatabase::CommitTrans() {
    m_impl->Run([&] {
        odbc::CheckOdbc(SQLEndTran(SQL_HANDLE_DBC, m_impl->Dbc(), SQL_COMMIT), SQL_HANDLE_DBC,
                        m_impl->Dbc(), "SQLEndTran");
        // Runs only after a successful commit, as CheckOdbc throws otherwise; the caller then ends
        // the transaction with Rollback.
        SetAutocommit(m_impl->Dbc(), true);
    });
}

void CDatabase::Rollback() noexcept {
    try {
        if (!m_impl->IsOpen() || m_impl->IsLost() || !m_impl->HasConnection()) return;
        // Must come before autocommit is switched on, because ODBC commits an open transaction at
        // that switch.
        SQLEndTran(SQL_HANDLE_DBC, m_impl->Dbc(), SQL_ROLLBACK);
        SetAutocommit(m_impl->Dbc(), true);
    } catch (...) {
        // The connection is no use any more; the next operation connects again.
    }
}

// Read afresh at every check, so a change also affects an interval that is already running.
void CDatabase::SetReconnectInterval(std::chrono::milliseconds interval) {
    g_reconnectIntervalMs = interval.count();
}

std::chrono::milliseconds CDatabase::GetReconnectInterval() {
    return std::chrono::milliseconds(g_reconnectIntervalMs.load());
}

std::string DefaultFileConnect(const std::string& dsn, const std::string& fileName) {
    // The parts are joined without braces, so neither dsn nor the path may contain a ";".
    return "DSN=" + dsn + ";DBQ=" + ProgramDataFolder() + "/" + fileName +
           ";DriverId=25;FIL=MS Access;MaxBufferSize=2048;PageTimeout=5;UID=admin;";
}

}  // namespace ostrel
