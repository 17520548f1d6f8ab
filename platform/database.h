// Our stand-in for the class library's database classes, over the unixODBC C
// API: CDatabase (one connection), CRecordset (a scrollable, updatable set of
// all rows of one table, in insertion order) and CDBException.
//
// A record set binds its columns in DoFieldExchange with the RFX_ functions
// and names its table in GetDefaultSQL as "[Name]"; bracketed names become
// the driver's own identifier quoting. It never loads the table into memory:
// rows are reached through an insertion-order key column "ID" that the
// table definitions create, so opening the set and moving to its last row
// cost the same for ten rows or ten million. Open looks the table up first
// and creates it, with column types that SQLite and PostgreSQL both take,
// only when it is missing: a PostgreSQL role with no more than SELECT,
// INSERT, UPDATE and DELETE on existing tables (and USAGE on the schema)
// opens every table.
// Every value travels as a bound parameter. A text longer than the
// maxLength of its RFX_Text binding is cut to that many characters (UTF-8
// characters, not bytes) when it is written. The set keeps only a page of
// rows around the current one; members hold the current row's values and
// keep the last row's values when a move ends at BOF or EOF. A connection
// that the server dropped fails the operation that meets it; the next
// operation connects again with the same connect string.
//
// Time-outs, so that no operation keeps its thread waiting for long: every
// connect and reconnect gives the driver kLoginTimeout (SQL_ATTR_LOGIN_TIMEOUT;
// psqlODBC also ends with it a connect to a host that accepts the TCP
// connection and never answers). The first operation after a lost connection
// tries to reconnect at once, so that a restarted server is back at once;
// when that attempt fails, every operation within kReconnectInterval after
// it fails at once with the same CDBException, and the first one after the
// interval tries again. A PostgreSQL connection (psqlODBC) whose connect
// string and data source do not name their own gets a statement time-out and
// a lock time-out of kStatementTimeout and kLockTimeout, and TCP keepalives
// that find a host that vanished within about 30 s (odbc::WithPostgresBounds;
// a backend that is stopped but whose host still answers is noticed by
// neither: the caller bounds its own wait); opened with openReadOnly, it
// has the statement time-out turned off (0), as a read-only reader reads
// whole ranges in one statement. A SQLite connection whose connect string
// names no Timeout, and whose data source names none either, gets
// "Timeout=<kSqliteBusyTimeout in ms>" added to the connect string that the
// driver sees (the SQLite3 ODBC driver's own default is 100 s): a statement
// waits that long for a database file that another program holds (a write
// in autocommit mode up to twice: the driver waits again for the lock of
// its transaction), and fails then. A Timeout named in either place is kept.
//
// A date range (SetDateRange) narrows the set, from its next Open on, to the
// rows whose date column lies within two instants; the rows stay in key
// order and every move, GetRecordCount and DeleteThroughCurrent see only
// them. DeleteThroughCurrent removes the current row and every row before it
// in one statement, for pruning the oldest rows of a log in batches.
//
// Ownership: a CRecordset borrows its CDatabase, which must outlive it.
// Failures throw CDBException. Not thread-safe: one thread per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/odbc_local_time.h"

namespace ostrel {

// How many database errors (CDBException made, not copied) this process has
// met since it started. Any thread.
std::uint64_t DatabaseErrorCount();

class CDBException : public std::runtime_error {
public:
    CDBException(std::string error, std::string stateNativeOrigin)
        : std::runtime_error(error),
          m_strError(std::move(error)),
          m_strStateNativeOrigin(std::move(stateNativeOrigin)) {
        CountDatabaseError();
    }
    CDBException(const CDBException&) = default;
    CDBException& operator=(const CDBException&) = default;

    // An Update or Delete whose row is gone (deleted through another
    // connection meanwhile).
    static CDBException NoRowsAffected() {
        return CDBException("No rows were affected by the update or delete operation.",
                            "State:01001,Native:0,Origin:");
    }

    std::string m_strError;              // the driver's message
    std::string m_strStateNativeOrigin;  // "State:...,Native:...,Origin:..."

private:
    static void CountDatabaseError();
};

class CDatabase {
public:
    static constexpr std::chrono::seconds kLoginTimeout{5};
    // PostgreSQL: the longest a statement runs, and waits for a lock, before
    // the server ends it (unless the connect string names its own).
    static constexpr std::chrono::milliseconds kStatementTimeout{5000};
    static constexpr std::chrono::milliseconds kLockTimeout{5000};
    static constexpr std::chrono::seconds kReconnectInterval{5};
    static constexpr std::chrono::milliseconds kSqliteBusyTimeout{2000};

    CDatabase();
    virtual ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    enum OpenOptions : unsigned { openReadOnly = 0x0002 };

    // Opens the connection described by connect (for example "DSN=HALVANE_LOGDB"
    // or "DRIVER=SQLite3;Database=/path/x.db"). options is 0 or openReadOnly:
    // a read-only connection creates nothing (record sets neither create nor
    // alter a table, and an SQLite file that is missing stays missing: the
    // open fails) and asks the driver for read-only access.
    virtual void OpenEx(const std::string& connect, unsigned options = 0);
    virtual void Close();
    bool IsOpen() const;
    // True when an operation met a connection that the server dropped (the
    // next operation connects again). A write that failed so may have been
    // committed all the same: its answer was lost with the connection.
    bool ConnectionLost() const;
    bool IsReadOnly() const;
    const std::string& GetConnect() const { return m_connect; }

    // Runs one statement without results (set-up and tests).
    void ExecuteSQL(const std::string& sql);

    // A transaction: the changes from BeginTrans on are stored together by
    // CommitTrans, or not at all (Rollback, or a failure before the commit
    // returned). Without one, every change is stored on its own (autocommit).
    // Rollback never throws; it also ends a transaction whose connection is
    // gone. A connection lost during CommitTrans leaves its outcome unknown
    // (ConnectionLost).
    void BeginTrans();
    void CommitTrans();
    void Rollback() noexcept;

    // The reconnect interval of every connection of the process from now on
    // (kReconnectInterval unless set); tests shorten or lengthen it.
    static void SetReconnectInterval(std::chrono::milliseconds interval);
    static std::chrono::milliseconds GetReconnectInterval();

    struct Impl;
    Impl& GetImpl() { return *m_impl; }

private:
    std::string m_connect;
    std::unique_ptr<Impl> m_impl;
};

// The record sets' own default connect string, used only when a set has to
// open a connection itself: the data source, then fileName in the programs'
// data folder (${XDG_DATA_HOME:-~/.local/share}/Ostrel) as DBQ, then the
// fixed options DriverId=25;FIL=MS Access;MaxBufferSize=2048;PageTimeout=5;UID=admin;
std::string DefaultFileConnect(const std::string& dsn, const std::string& fileName);

class CFieldExchange;

// Column bindings, called from DoFieldExchange in column order.
void RFX_Text(CFieldExchange* pFX, const char* column, std::string& value, int maxLength = 255);
void RFX_Int(CFieldExchange* pFX, const char* column, std::int32_t& value);
void RFX_Byte(CFieldExchange* pFX, const char* column, std::uint8_t& value);
void RFX_Single(CFieldExchange* pFX, const char* column, float& value);
// A date-time column as seconds since 1970-01-01 UTC, stored as local time.
void RFX_Date(CFieldExchange* pFX, const char* column, std::int64_t& value);
// Columns that may be NULL: isNull says whether the current row's value is
// NULL (value then 0), and a row written with isNull set stores NULL. When
// a set that may create tables opens, a table whose such column refuses NULL
// (NOT NULL, made elsewhere) is altered to take it: PostgreSQL drops the
// constraint, SQLite (which cannot) rebuilds the table in one transaction,
// keeping its rows, keys and indexes. Without these bindings, NULL reads as 0.
void RFX_Int(CFieldExchange* pFX, const char* column, std::int32_t& value, bool& isNull);
void RFX_Byte(CFieldExchange* pFX, const char* column, std::uint8_t& value, bool& isNull);
void RFX_Single(CFieldExchange* pFX, const char* column, float& value, bool& isNull);

class CRecordset {
public:
    enum OpenType { dynaset, snapshot };

    explicit CRecordset(CDatabase* database);
    virtual ~CRecordset();
    CRecordset(const CRecordset&) = delete;
    CRecordset& operator=(const CRecordset&) = delete;

    // Opens the set on the table of GetDefaultSQL; positions on the first row
    // (IsBOF and IsEOF both set when the table is empty).
    virtual void Open(OpenType type = dynaset);
    virtual void Close();
    bool IsOpen() const;

    void MoveFirst();
    void MoveNext();
    void MoveLast();
    void MovePrev();
    bool IsBOF() const;
    bool IsEOF() const;

    // AddNew, assignments, Update appends a row (then the one MoveLast reaches);
    // Edit, assignments, Update changes the current row; Delete removes it.
    // An Update after Edit or a Delete that affects no row (the row was
    // deleted through another connection meanwhile) throws CDBException
    // "No rows were affected by the update or delete operation." (state
    // 01001); the set then has no current row, as after a Delete.
    void AddNew();
    void Edit();
    void Update();
    void Delete();
    // Rows of the set (of its date range, when it has one).
    long GetRecordCount();

    // From the set's next Open on, it holds only the rows whose date column
    // (the bracketed name of one of its RFX_Date columns, e.g. "[Timestamp]")
    // lies within [from, to]: seconds since 1970-01-01 UTC, compared as the
    // local date-time that the column stores (both ends inclusive, to the
    // second; a missing end is open). Rows stay in key (insertion) order.
    // Open finds the keys of the range's first and last row; the set then
    // holds the rows between them that lie in the range, so a row appended
    // after Open is not reached. The bounds travel as bound parameters. Both
    // ends missing: every row again. Open throws std::invalid_argument when
    // column names no date column of the set. With an index on the column,
    // Open finds the range's rows without reading older ones; without one it
    // reads the table once (in the database, not into memory).
    void SetDateRange(const std::string& column, std::optional<std::int64_t> from,
                      std::optional<std::int64_t> to);
    // The same with the ends given as local wall-clock times, as the column
    // stores them (any valid date up to 9999-12-31 23:59:59): a time that a
    // daylight-saving change skips lies between the rows before and after
    // the gap, and a repeated hour's rows both count.
    void SetLocalDateRange(const std::string& column, std::optional<odbc::LocalFields> from,
                           std::optional<odbc::LocalFields> to);
    // Deletes the current row and every row before it in key order (within
    // the date range, when there is one) in one statement, the key a bound
    // parameter; returns the number of rows removed. Afterwards there is no
    // current row: the caller calls MoveFirst. Without a date range the cost
    // follows the rows removed, whatever the table's size (the key is the
    // primary key). Throws CDBException when there is no current row.
    long DeleteThroughCurrent();

    int m_nFields = 0;

protected:
    virtual std::string GetDefaultSQL() = 0;
    virtual std::string GetDefaultConnect() { return {}; }
    virtual void DoFieldExchange(CFieldExchange* pFX) = 0;

    CDatabase* m_pDatabase;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ostrel
