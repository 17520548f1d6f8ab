/*
 * Drives psql as a child process to query the test server and to hold a table lock, and sends
 * signals to stop and resume a backend. A connection tagged by WithApplicationName can be looked
 * up with BackendPid, whose result feeds PgStoppedBackend. PgTableLock keeps one psql open with an
 * unfinished transaction and uses separate PsqlQuery runs to see whether the lock was granted.
 */
#include "tests/support/pg_freeze.h"

#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdlib>
#include <string>

#include "platform/odbc_connect_string.h"

namespace ostrel::test {

namespace {

QString Psql() {
    const char* bin = std::getenv("OSTREL_TEST_PG_BIN");
    return bin != nullptr && *bin != '\0' ? QString::fromUtf8(bin) + "/psql" : "psql";
}

QStringList PsqlArguments(const std::string& connect) {
    // Entries that connect lacks fall back to a local default server; -X keeps a user's psqlrc
    // from changing the output.
    const auto value = [&](const char* key, const char* fallback) {
        return QString::fromStdString(odbc::ConnectValue(connect, key).value_or(fallback));
    };
    return {"-X", "-q", "-h", value("Servername", "127.0.0.1"), "-p", value("Port", "5432"),
            "-U", value("UID", "postgres"), "-d", value("Database", "postgres")};
}

}  // namespace

std::string WithApplicationName(const std::string& connect, const std::string& name) {
    // The braces keep the inner equals sign inside the one pqopt value.
    return odbc::WithConnectValue(connect, "pqopt", "{application_name=" + name + "}");
}

std::string PsqlQuery(const std::string& connect, const std::string& sql) {
    QProcess psql;
    psql.start(Psql(), PsqlArguments(connect) << "-At"
                                              << "-c" << QString::fromStdString(sql));
    // A failed run and a query without rows both give an empty string.
    if (!psql.waitForFinished(30000) || psql.exitCode() != 0) return {};
    return psql.readAllStandardOutput().trimmed().toStdString();
}

pid_t BackendPid(const std::string& connect, const std::string& name) {
    const std::string pid = PsqlQuery(
        connect, "SELECT pid FROM pg_stat_activity WHERE application_name = '" + name +
                     "' ORDER BY backend_start DESC LIMIT 1");
    return pid.empty() ? 0 : static_cast<pid_t>(std::atoll(pid.c_str()));
}

PgTableLock::PgTableLock(std::string connect, std::string table)
    : m_connect(std::move(connect)), m_table(std::move(table)) {}

PgTableLock::~PgTableLock() {
    Release();
}

bool PgTableLock::Hold() {
    m_psql = std::make_unique<QProcess>();
    // The transaction lasts until psql's input ends.
    m_psql->start(Psql(), PsqlArguments(m_connect));
    if (!m_psql->waitForStarted(10000)) return false;
    const std::string sql = "BEGIN; LOCK TABLE \"" + m_table + "\" IN ACCESS EXCLUSIVE MODE;\n";
    m_psql->write(sql.data(), static_cast<qint64>(sql.size()));
    m_psql->waitForBytesWritten(10000);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        // The holding psql may still be queued behind other locks, so the grant is read from
        // pg_locks over a second connection. The inner quotes keep the table name's case in the
        // regclass cast.
        const std::string granted = PsqlQuery(
            m_connect, "SELECT count(*) FROM pg_locks WHERE relation = '\"" + m_table +
                           "\"'::regclass AND mode = 'AccessExclusiveLock' AND granted");
        if (granted == "1") return true;
        // The caller's event loop goes on meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return false;
}

void PgTableLock::Release() {
    if (!m_psql) return;
    m_psql->write("COMMIT;\n");
    m_psql->waitForBytesWritten(10000);
    // End of input makes psql exit after the COMMIT; one that has not finished in ten seconds is
    // killed.
    m_psql->closeWriteChannel();
    if (!m_psql->waitForFinished(10000)) m_psql->kill();
    m_psql.reset();
}

PgStoppedBackend::PgStoppedBackend(pid_t pid) : m_pid(pid) {
    // kill with 0 would stop the caller's whole process group, and BackendPid returns 0 when it
    // finds nothing.
    m_stopped = pid > 0 && ::kill(pid, SIGSTOP) == 0;
}

PgStoppedBackend::~PgStoppedBackend() {
    Continue();
}

void PgStoppedBackend::Continue() {
    if (m_stopped) ::kill(m_pid, SIGCONT);
    m_stopped = false;
}

}  // namespace ostrel::test
