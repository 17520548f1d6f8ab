// Freezing a PostgreSQL database of the test server the ways a site meets
// it, for tests and benchmarks: another connection that holds an ACCESS
// EXCLUSIVE lock on a table (PgTableLock, through psql), and a backend
// stopped with SIGSTOP (PgStoppedBackend; its host still answers TCP, so
// neither the server's time-outs nor TCP keepalive notice). Backends are
// found by their application_name, which a connect string sets with
// WithApplicationName. Each object undoes its freeze when it goes.
// Header and source; one thread.
#pragma once

#include <sys/types.h>

#include <QProcess>
#include <memory>
#include <string>

namespace ostrel::test {

// connect with "pqopt={application_name=<name>}" added (psqlODBC hands it
// to libpq), so that the connection's backend can be found.
std::string WithApplicationName(const std::string& connect, const std::string& name);

// Runs sql with psql on the database that connect names (the test server's
// host, port and user) and returns what it printed, tuples only, unaligned;
// "" when psql failed.
std::string PsqlQuery(const std::string& connect, const std::string& sql);

// The process id of the backend of the connection whose application_name is
// name (its newest one); 0 when there is none.
pid_t BackendPid(const std::string& connect, const std::string& name);

// Holds "LOCK TABLE <table> IN ACCESS EXCLUSIVE MODE" in a transaction of a
// psql of its own from Hold until Release (or its destruction).
class PgTableLock {
public:
    PgTableLock(std::string connect, std::string table);
    ~PgTableLock();
    PgTableLock(const PgTableLock&) = delete;
    PgTableLock& operator=(const PgTableLock&) = delete;

    // True once the lock is granted.
    bool Hold();
    void Release();

private:
    std::string m_connect;
    std::string m_table;
    std::unique_ptr<QProcess> m_psql;
};

// Stops a backend with SIGSTOP until Continue (or its destruction).
class PgStoppedBackend {
public:
    explicit PgStoppedBackend(pid_t pid);
    ~PgStoppedBackend();
    PgStoppedBackend(const PgStoppedBackend&) = delete;
    PgStoppedBackend& operator=(const PgStoppedBackend&) = delete;

    bool Stopped() const { return m_stopped; }
    void Continue();

private:
    pid_t m_pid;
    bool m_stopped = false;
};

}  // namespace ostrel::test
