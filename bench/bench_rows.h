// [Daten] tables of a given size for the benchmarks, and the floor they are
// measured against: FillDaten writes rows one minute apart, the newest
// stamped at a given time, in one statement through the SQLite3 ODBC driver
// (the table made as the program makes it); NewestRowsFloor reads the same
// 1,441 newest rows that the 24-hour walk visits straight from the file with
// the sqlite3 library and takes their minima and maxima. Header-only;
// benchmarks only (they link sqlite3).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/database.h"
#include "server/measurement/mesured_data_tab.h"

namespace ostrel::bench {

inline std::string SqliteFileConnect(const std::string& file) {
    return "DRIVER=SQLite3;Database=" + file + ";";
}

inline void FillDaten(const std::string& file, long rows, std::int64_t newest) {
    CDatabase db;
    db.OpenEx(SqliteFileConnect(file));
    {
        CMesuredDataTab set(&db);  // creates the table as the program does
        set.Open();
        set.Close();
    }
    const std::string n = std::to_string(rows);
    db.ExecuteSQL(
        "INSERT INTO \"Daten\" (\"Timestamp\", \"Windrichtung\", \"Windschwankung\", "
        "\"Windsgeschwindigkeit\", \"Temperatur\", \"Luftdruck\", \"Luftfeuchtigkeit\", "
        "\"Niederschlag\") "
        "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < " +
        n + " - 1) SELECT strftime('%Y-%m-%d %H:%M:%S.000', " + std::to_string(newest) +
        " - 60 * (" + n +
        " - 1 - i), 'unixepoch', 'localtime'), i % 360, i % 4, (i % 300) * 0.1, "
        "(i % 400) * 0.1 - 10.0, 1000 + i % 50, 50 + i % 40, i % 997 FROM c");
    db.Close();
}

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

    // Min/max of the five quantities over the newest rows; returns the
    // precipitation maximum and the row count.
    std::pair<int, int> Run() {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(m_db, kSql, -1, &stmt, nullptr);
        float mins[4] = {500000, 500000, 500000, 500000}, maxs[4] = {0, 0, 0, 0};
        int pmin = 500000, pmax = 0, rows = 0;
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

}  // namespace ostrel::bench
