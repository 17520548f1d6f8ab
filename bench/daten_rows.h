// Shared by the benchmarks over [Daten]: a table of one-minute rows made in
// one statement, and the peak memory of the running process. Header-only.
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/database.h"
#include "server/measurement/mesured_data_tab.h"
#include "tests/support/temp_env.h"

namespace ostrel::bench {

// Fills the SQLite file's [Daten] (made by the record set) with rows one
// minute apart, ending now, in one statement.
inline void FillDaten(const std::string& file, long rows) {
    CDatabase db;
    db.OpenEx(test::SqliteConnect(file));
    CMesuredDataTab set(&db);
    set.Open();
    set.Close();
    const long start = static_cast<long>(std::time(nullptr)) - rows * 60;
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
