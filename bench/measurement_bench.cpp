// Measured-data processing against [Daten] tables of one day, one year and ten
// years of one-minute rows (SQLite through the SQLite3 ODBC driver).
//
// For every size the parent fills a fresh database file (not measured) and
// runs one child process of this program on it, so that each size has its
// own peak memory (VmHWM). The child times Open (which loads the last 24
// hours into memory), GetCurrentData, GetHistory and AutoProcessData and, as
// the floor, the same 1,441 newest rows read by a direct query: once through
// the sqlite3 library itself and once through plain ODBC
// (SELECT ... ORDER BY ID DESC LIMIT 1441).
//
//   measurement_bench [repetitions]
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/daten_rows.h"
#include "platform/database.h"
#include "platform/message_box.h"
#include "server/context/server_context.h"
#include "server/measurement/measured_data_manager.h"
#include "server/measurement/mesured_data_tab.h"

namespace {

using Clock = std::chrono::steady_clock;

using ostrel::test::SqliteConnect;

// Reads one figure of /proc/self/status; field carries its colon. For "VmHWM:" n is 6, so atol
// starts at index 7, past the colon and the tab, skips the padding and stops at the unit. -1 when
// no line starts with field.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    }
    return -1;
}

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper of the
// middle two: 4 values give index 2. v must not be empty, which Time ensures as long as
// repetitions is at least 1.
double MedianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median wall time of fn in milliseconds, after one warm-up call.
double Time(int repetitions, const std::function<void()>& fn) {
    fn();
    std::vector<double> ms;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return MedianMs(ms);
}

// The least a CMeasuredDataManager is given here: a connect string for the measured values and
// fixed settings. Log lines are dropped, so logging adds nothing to the times.
class Context : public ostrel::IServerContext {
public:
    explicit Context(std::string wertDB) : m_wertDB(std::move(wertDB)) {}
    void Log(const std::string&, int) override {}
    std::string GetLoginUserName() const override { return {}; }
    ostrel::DBConnectStrings GetDBConnectStrings() const override {
        ostrel::DBConnectStrings s;
        s.wertDB = m_wertDB;
        return s;
    }
    ostrel::MeasurementSettings GetMeasurementSettings() const override {
        ostrel::MeasurementSettings s;
        s.m_Interface = 1;  // no reader thread; the values stay fixed
        return s;
    }

private:
    std::string m_wertDB;
};

// The newest rows through plain ODBC on the same driver.
class OdbcFloor {
public:
    // A failed connect shows only in Ok(), so ask that before Run(). The ODBC version has to be
    // set on the environment before a connection handle can be allocated from it.
    explicit OdbcFloor(const std::string& connect) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
        SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
        std::string text = connect;
        const SQLRETURN rc =
            SQLDriverConnect(m_dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        m_ok = SQL_SUCCEEDED(rc);
    }
    // ODBC wants this order: disconnect, free the connection, then the environment it came from.
    ~OdbcFloor() {
        if (m_ok) SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    }
    bool Ok() const { return m_ok; }

    // Returns the largest precipitation and the number of rows. Statement, bindings and execution
    // are made anew in each call, so their cost is part of the measured time. If the query fails,
    // the first fetch fails too and the result is {0, 0}.
    std::pair<int, int> Run() {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &stmt);
        SQL_TIMESTAMP_STRUCT ts{};
        SQLREAL values[4] = {};
        SQLINTEGER precipitation = 0;
        SQLLEN ind[6] = {};
        SQLBindCol(stmt, 1, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind[0]);
        // Columns 2 to 5 go to values[0] to values[3]; column 1 is the timestamp and column 6 the
        // precipitation. Every SQLFetch overwrites these same buffers, so a row must be used up
        // before the next fetch.
        for (int c = 0; c < 4; ++c)
            SQLBindCol(stmt, SQLUSMALLINT(c + 2), SQL_C_FLOAT, &values[c], 0, &ind[c + 1]);
        SQLBindCol(stmt, 6, SQL_C_SLONG, &precipitation, 0, &ind[5]);
        std::string sql = ostrel::bench::NewestRowsFloor::kSql;
        SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
        float mins[4] = {500000, 500000, 500000, 500000}, maxs[4] = {0, 0, 0, 0};
        int pmin = 500000, pmax = 0, rows = 0;
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            for (int c = 0; c < 4; ++c) {
                mins[c] = std::min(mins[c], float(values[c]));
                maxs[c] = std::max(maxs[c], float(values[c]));
            }
            pmin = std::min(pmin, int(precipitation));
            pmax = std::max(pmax, int(precipitation));
            ++rows;
        }
        // Also closes the cursor and drops the bindings, which point at locals of this call.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return {pmax, rows};
    }

private:
    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    bool m_ok = false;
};

// Measures one size in a process of its own and prints two lines: the times with the memory peaks,
// then the results, by which the reader can see that the manager and both floors saw the same
// rows.
int Child(const std::string& file, std::int64_t newest, int repetitions, const char* label) {
    const long hwmStart = StatusKiB("VmHWM:");
    // Answers every message box with Ok, so that none waits for a user during the run.
    ostrel::SetMessageBoxHandler(
        [](const ostrel::MessageBoxRequest&) { return ostrel::MbResult::Ok; });
    Context context(SqliteConnect(file));
    ostrel::CMeasuredDataManager manager(context);
    // Must come before Open, which picks the last 24 hours. With the clock held at the time given
    // to FillDaten, the window doesn't move on while filling and measuring take their time.
    manager.SetClock([newest] { return newest; });
    // Timed once and without a warm-up, unlike the calls that go through Time.
    const auto openStart = Clock::now();
    manager.Open();
    const double open = std::chrono::duration<double, std::milli>(Clock::now() - openStart).count();
    manager.GetReader().SetAirPressure(1000.0f);
    manager.GetReader().SetHumidity(50.0f);
    manager.GetReader().SetTemperature(10.0f);

    int managerMax = -1;
    const double current = Time(repetitions, [&] {
        const auto data = manager.GetCurrentData();
        managerMax = data ? data->GetPrecipitationMax() : -1;
    });
    // VmHWM never falls, so it is read here, before the history and the floors can raise it.
    const long hwmCurrent = StatusKiB("VmHWM:");
    std::size_t historyRows = 0;
    const double history = Time(repetitions, [&] { historyRows = manager.GetHistory().size(); });

    // -1 stays in the output for a floor whose connection failed. Each floor has its own block, so
    // its connection is closed before the next measurement.
    double sqliteFloor = -1, odbcFloor = -1;
    std::pair<int, int> sqliteResult{-1, -1}, odbcResult{-1, -1};
    {
        ostrel::bench::NewestRowsFloor floor(file);
        if (floor.Ok()) sqliteFloor = Time(repetitions, [&] { sqliteResult = floor.Run(); });
    }
    {
        OdbcFloor floor(SqliteConnect(file));
        if (floor.Ok()) odbcFloor = Time(repetitions, [&] { odbcResult = floor.Run(); });
    }

    int result = -1;
    // With 15 repetitions this makes 16 calls, the warm-up included; result keeps the value of the
    // last.
    const double autoProcess = Time(repetitions, [&] { result = manager.AutoProcessData(); });
    const long hwmEnd = StatusKiB("VmHWM:");

    std::printf(
        "%-9s GetCurrentData %8.3f ms | floor sqlite3 %7.3f ms, ODBC %7.3f ms | "
        "AutoProcessData %8.3f ms | GetHistory %7.3f ms | Open %8.1f ms | VmHWM start %ld KiB, "
        "after GetCurrentData %ld KiB, end %ld KiB\n",
        label, current, sqliteFloor, odbcFloor, autoProcess, history, open, hwmStart, hwmCurrent,
        hwmEnd);
    std::printf(
        "          check: window rows %d (sqlite3) %d (ODBC) %zu (history), precipitation max %d "
        "manager, %d sqlite3, %d ODBC, AutoProcessData %d\n",
        sqliteResult.second, odbcResult.second, historyRows, managerMax, sqliteResult.first,
        odbcResult.first, result);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The child's arguments are file, newest timestamp, repetitions and label, in the order the
    // execl call below passes them.
    if (argc >= 6 && std::strcmp(argv[1], "--child") == 0) {
        return Child(argv[2], std::atoll(argv[3]), std::atoi(argv[4]), argv[5]);
    }
    // atoi gives 0 for text that is no number; the lower bound of 1 keeps MedianMs from an empty
    // vector.
    const int repetitions = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 15;
    // The process id keeps two runs at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("ostrel-measurement-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::int64_t newest = std::time(nullptr);

    int status = 0;
    for (const ostrel::bench::ArchiveSize& size : ostrel::bench::kArchiveSizes) {
        const std::string file = (dir / (std::to_string(size.rows) + ".db")).string();
        const auto fillStart = Clock::now();
        // A failed fill ends the loop, but the directory is still removed below and the exit
        // status is 1.
        try {
            ostrel::bench::FillDaten(file, size.rows, newest);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fill failed: %s\n", e.what());
            status = 1;
            break;
        }
        std::fprintf(stderr, "(%s: %ld rows filled in %.1f s, not measured)\n", size.label,
                     size.rows, std::chrono::duration<double>(Clock::now() - fillStart).count());
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string newestText = std::to_string(newest);
            const std::string reps = std::to_string(repetitions);
            // Starting the program afresh replaces the memory image, so the child's peak doesn't
            // include what the parent used for filling. /proc/self/exe finds the binary whatever
            // argv[0] or the working directory is.
            execl("/proc/self/exe", argv[0], "--child", file.c_str(), newestText.c_str(),
                  reps.c_str(), size.label, static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers
            // copied from the parent, and 127 makes the parent report failure.
            _exit(127);
        }
        int childStatus = 0;
        // Waiting here runs the sizes one after the other and keeps the file in place until its
        // child is done.
        waitpid(pid, &childStatus, 0);
        // A child killed by a signal counts as failed too; the remaining sizes still run.
        if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) status = 1;
        std::filesystem::remove(file);
    }
    std::filesystem::remove_all(dir);
    return status;
}
