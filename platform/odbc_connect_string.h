// Connect strings ("KEY=value;KEY=value", keys in any case, a value perhaps
// in braces) as the database layer reads and completes them, and the
// data-source and driver entries behind them that unixODBC's installer
// library finds (~/.odbc.ini or $ODBCINI, /etc/odbc.ini, /etc/odbcinst.ini).
// Thread-safe as far as the installer library is.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::odbc {

// The value of key in connect (braces removed), if connect names it.
std::optional<std::string> ConnectValue(std::string_view connect, std::string_view key);
// connect with the value of key replaced by value, or "key=value;" added
// when it names none; every part ends with ';'.
std::string WithConnectValue(std::string_view connect, std::string_view key,
                             const std::string& value);

// Whether a driver of odbcinst.ini (by its name, or a driver library's path)
// is an SQLite driver.
bool IsSqliteDriver(const std::string& driver);

// Whether a driver of odbcinst.ini (by its name, or a driver library's path)
// is psqlODBC, the PostgreSQL driver.
bool IsPostgresDriver(const std::string& driver);

// The bounds that a PostgreSQL connection gets unless it names its own:
// statement and lock time-outs (sent as the server options of the session)
// and TCP keepalives with a user time-out, so that a host that vanished
// without a reset is noticed within about 30 s.
struct PostgresBounds {
    std::chrono::milliseconds statementTimeout{5000};
    std::chrono::milliseconds lockTimeout{5000};
    int keepalivesIdleSeconds = 10;
    int keepalivesIntervalSeconds = 5;
    int keepalivesCount = 3;
    std::chrono::milliseconds tcpUserTimeout{30000};
};

// connect with the bounds added when it reaches psqlODBC (named by DRIVER=
// or by the data source of DSN=): psqlODBC hands the "pqopt" attribute to
// libpq, so the bounds go there as keepalives=1, keepalives_idle,
// keepalives_interval, keepalives_count, tcp_user_timeout and
// options='-c statement_timeout=.. -c lock_timeout=..'. What the connect
// string's pqopt (or, without one, the data source's) names is kept, and
// only the rest is added; so is a time-out that its ConnSettings sets, and
// the keepalive times when psqlODBC's own KeepaliveTime or
// KeepaliveInterval is named (libpq would refuse both). Other drivers:
// connect unchanged.
std::string WithPostgresBounds(const std::string& connect, const PostgresBounds& bounds = {});

// connect with "Timeout=<busyTimeout in ms>" added when it reaches an SQLite
// driver (named by DRIVER= or by the data source of DSN=) and neither it nor
// its data source names a Timeout; else connect unchanged.
std::string WithSqliteBusyTimeout(const std::string& connect,
                                  std::chrono::milliseconds busyTimeout);

// connect with "NoCreat=1" when it reaches an SQLite driver (as above), so
// that the driver does not create a missing database file; else unchanged.
std::string WithSqliteNoCreate(const std::string& connect);

}  // namespace ostrel::odbc
