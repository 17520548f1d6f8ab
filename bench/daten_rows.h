// Shared by the benchmarks over [Daten]: a table of one-minute rows made in
// one statement, the floor that reads the 24-hour walk's 1,441 newest rows
// straight from the file with the sqlite3 library, and the peak memory of
// the running process. Header-only; the benchmarks link sqlite3.
#pragma once

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>

#include "platform/database.h"
#include "server/measurement/mesured_data_tab.h"
#include "tests/support/temp_env.h"

namespace ostrel::bench {

// The archive sizes that the benchmarks over [Daten] compare: one-minute
// rows of a day (the 24-hour walk's 1,441), a year and ten years.
struct ArchiveSize {
    const char* label;
    long rows;
};
inline constexpr ArchiveSize kArchiveSizes[] = {
    {"1 day", 1441}, {"1 year", 525600}, {"10 years", 5256000}};

// Fills the SQLite file's [Daten] (made by the record set) with rows one
// minute apart, the newest stamped newest (by default a minute ago), in one
// statement.
inline void FillDaten(const std::string& file, long rows,
                      std::int64_t newest = static_cast<std::int64_t>(std::time(nullptr)) - 60) {
    CDatabase db;
    db.OpenEx(test::SqliteConnect(file));
    CMesuredDataTab set(&db);
    set.Open();
    set.Close();
    const std::int64_t start = newest - (rows - 1) * 60;
    db.ExecuteSQL(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows - 1) +
        ") INSERT INTO [Daten] ([Timestamp], [Windrichtung], [Windschwankung], "
        "[Windsgeschwindigkeit], [Temperatur], [Luftdruck], [Luftfeuchtigkeit], [Niederschlag]) "
        "SELECT datetime(" +
        std::to_string(start) +
        " + i * 60, 'unixepoch', 'localtime'), i % 360, i % 8, (i % 500) / 10.0, "
        "(i % 400) / 10.0 - 20, 980 + (i % 60), 40 + (i % 50), i % 30 FROM n");
}

// Minima and maxima of the five quantities over the 1,441 newest rows, read
// straight from the file.
class NewestRowsFloor {
public:
    static constexpr const char* kSql =
        "SELECT \"Timestamp\", \"Windsgeschwindigkeit\", \"Temperatur\", \"Luftdruck\", "
        "\"Luftfeuchtigkeit\", \"Niederschlag\" FROM \"Daten\" ORDER BY \"ID\" DESC LIMIT 1441";

    explicit NewestRowsFloor(const std::string& file) {
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~NewestRowsFloor() { sqlite3_close(m_db); }
    NewestRowsFloor(const NewestRowsFloor&) = delete;
    NewestRowsFloor& operator=(const NewestRowsFloor&) = delete;

    bool Ok() const { return m_db != nullptr; }

    // Returns the precipitation maximum and the row count.
    std::pair<int, int> Run() {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(m_db, kSql, -1, &stmt, nullptr);
        float mins[4] = {500000, 500000, 500000, 500000},
              maxs[4] = {-500000, -500000, -500000, -500000};
        int pmin = 500000, pmax = -500000, rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            (void)sqlite3_column_text(stmt, 0);
            for (int c = 0; c < 4; ++c) {
                const float v = static_cast<float>(sqlite3_column_double(stmt, c + 1));
                mins[c] = std::min(mins[c], v);
                maxs[c] = std::max(maxs[c], v);
            }
            const int p = sqlite3_column_int(stmt, 5);
            pmin = std::min(pmin, p);
            pmax = std::max(pmax, p);
            ++rows;
        }
        sqlite3_finalize(stmt);
        return {pmax, rows};
    }

private:
    sqlite3* m_db = nullptr;
};

// The peak resident memory of this process so far, KiB.
inline long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace ostrel::bench
