// Runs the built halvane-export program against [Daten] tables written
// through the real record set (SQLite, and PostgreSQL when the run has one),
// and reads its CSV and JSON output back.
#include "tools/export/export_run.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/database.h"
#include "platform/registry.h"
#include "server/measurement/mesured_data_tab.h"
#include "tests/support/database_fixture.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

struct Row {
    std::int64_t time = 0;  // seconds since 1970
    float direction = 0;
    std::uint8_t fluctuation = 0;
    float speed = 0;
    float temperature = 0;
    float pressure = 0;
    float humidity = 0;
    std::int32_t precipitation = 0;
};

// Seconds since 1970 of a UTC date and time.
std::int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return timegm(&fields);
}

// The local time of an instant as the export writes it, through strftime.
std::string LocalText(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Rows with the given times and varied values (negative ones among them).
std::vector<Row> RowsAt(const std::vector<std::int64_t>& times) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const float f = static_cast<float>(i);
        rows.push_back({times[i], f * 7.5f, static_cast<std::uint8_t>(i % 8), f / 10,
                        -20.25f + f * 0.1f, 1013.25f - f, 40 + f / 4,
                        static_cast<std::int32_t>(i % 5) - 2});
    }
    return rows;
}

void AppendRows(const std::string& connect, const std::vector<Row>& rows) {
    CDatabase db;
    db.OpenEx(connect);
    CMesuredDataTab set(&db);
    set.Open();
    for (const Row& row : rows) {
        set.AddNew();
        set.m_Timestamp = row.time;
        set.m_Windrichtung = row.direction;
        set.m_Windschwankung = row.fluctuation;
        set.m_Windsgeschwindigkeit = row.speed;
        set.m_Temperatur = row.temperature;
        set.m_Luftdruck = row.pressure;
        set.m_Luftfeuchtigkeit = row.humidity;
        set.m_Niederschlag = row.precipitation;
        set.Update();
    }
}

struct ProgramRun {
    int exitCode = -1;  // -1: ended by a signal
    std::string out;
    std::string err;
};

ProgramRun RunExport(const QStringList& args) {
    QProcess process;
    process.start(HALVANE_EXPORT_PROGRAM, args);
    EXPECT_TRUE(process.waitForStarted());
    EXPECT_TRUE(process.waitForFinished(300000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

std::vector<std::string> Lines(const std::string& text) {
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is not ended";
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos;) {
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

constexpr const char* kHeader =
    "Timestamp,Windrichtung,Windschwankung,Windsgeschwindigkeit,Temperatur,Luftdruck,"
    "Luftfeuchtigkeit,Niederschlag";

// The CSV output read back: every value must equal the row's, the floats
// exactly (the shortest text of a float reads back as that float).
void ExpectCsv(const std::string& csv, const std::vector<Row>& rows) {
    const std::vector<std::string> lines = Lines(csv);
    ASSERT_EQ(lines.size(), rows.size() + 1);
    EXPECT_EQ(lines[0], kHeader);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(lines[i + 1]);
        const std::vector<std::string> f = Split(lines[i + 1]);
        ASSERT_EQ(f.size(), 8u);
        const Row& r = rows[i];
        EXPECT_EQ(f[0], LocalText(r.time));
        EXPECT_EQ(std::strtof(f[1].c_str(), nullptr), r.direction);
        EXPECT_EQ(std::stoi(f[2]), r.fluctuation);
        EXPECT_EQ(std::strtof(f[3].c_str(), nullptr), r.speed);
        EXPECT_EQ(std::strtof(f[4].c_str(), nullptr), r.temperature);
        EXPECT_EQ(std::strtof(f[5].c_str(), nullptr), r.pressure);
        EXPECT_EQ(std::strtof(f[6].c_str(), nullptr), r.humidity);
        EXPECT_EQ(std::stoi(f[7]), r.precipitation);
    }
}

void ExpectJson(const std::string& json, const std::vector<Row>& rows) {
    const std::vector<std::string> lines = Lines(json);
    ASSERT_EQ(lines.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        QJsonParseError error{};
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray::fromStdString(lines[i]), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        const QJsonObject o = doc.object();
        EXPECT_EQ(o.keys(), QStringList({"Luftdruck", "Luftfeuchtigkeit", "Niederschlag",
                                         "Temperatur", "Timestamp", "Windrichtung",
                                         "Windschwankung", "Windsgeschwindigkeit"}));
        EXPECT_EQ(lines[i].rfind("{\"Timestamp\":", 0), 0u);  // the time comes first
        const Row& r = rows[i];
        EXPECT_EQ(o["Timestamp"].toString().toStdString(), LocalText(r.time));
        EXPECT_EQ(static_cast<float>(o["Windrichtung"].toDouble()), r.direction);
        EXPECT_EQ(o["Windschwankung"].toInt(), r.fluctuation);
        EXPECT_EQ(static_cast<float>(o["Windsgeschwindigkeit"].toDouble()), r.speed);
        EXPECT_EQ(static_cast<float>(o["Temperatur"].toDouble()), r.temperature);
        EXPECT_EQ(static_cast<float>(o["Luftdruck"].toDouble()), r.pressure);
        EXPECT_EQ(static_cast<float>(o["Luftfeuchtigkeit"].toDouble()), r.humidity);
        EXPECT_EQ(o["Niederschlag"].toInt(), r.precipitation);
    }
}

// The rows of rows whose time lies in [from, to].
std::vector<Row> Within(const std::vector<Row>& rows, std::int64_t from, std::int64_t to) {
    std::vector<Row> kept;
    for (const Row& row : rows) {
        if (row.time >= from && row.time <= to) kept.push_back(row);
    }
    return kept;
}

// Times every step seconds in [from, to).
std::vector<std::int64_t> Every(std::int64_t from, std::int64_t to, std::int64_t step) {
    std::vector<std::int64_t> times;
    for (std::int64_t t = from; t < to; t += step) times.push_back(t);
    return times;
}

// A fresh SQLite file, and a fresh PostgreSQL database when the run has one.
class ExportRangeTest : public test::DatabaseFixture {
protected:
    // Empties [Daten] (creating it) and appends rows.
    void Store(const std::vector<Row>& rows) {
        {
            CMesuredDataTab set(&m_db);
            set.Open();
        }
        m_db.ExecuteSQL("DELETE FROM [Daten]");
        AppendRows(m_connect, rows);
    }

    test::ScopedTimeZone m_zone{"Europe/Berlin"};
};

INSTANTIATE_TEST_SUITE_P(Backends, ExportRangeTest,
                         ::testing::Values(test::Backend::Sqlite, test::Backend::Postgres),
                         test::BackendName);

// Each range against a table: the rows of the range, in the order stored,
// as CSV and as JSON lines, with nothing on standard error.
TEST_P(ExportRangeTest, WritesTheRowsOfTheRange) {
    const std::vector<Row> december =
        RowsAt({Utc(2026, 11, 30, 23, 0, 0), Utc(2026, 12, 1, 5, 29, 30),
                Utc(2026, 12, 1, 5, 30, 0), Utc(2026, 12, 1, 5, 31, 59), Utc(2026, 12, 1, 5, 32, 0),
                Utc(2026, 12, 1, 22, 59, 59), Utc(2026, 12, 1, 23, 0, 0)});
    // Local days of the daylight-saving changes, in rows ten minutes apart
    // from the evening before to the morning after.
    const std::vector<Row> autumn = RowsAt(Every(Utc(2026, 10, 24, 20), Utc(2026, 10, 26, 2), 600));
    const std::vector<Row> spring = RowsAt(Every(Utc(2026, 3, 28, 20), Utc(2026, 3, 30, 2), 600));
    const Row negative{Utc(2026, 1, 15, 12), -0.5f, 255, -0.0f, -40.125f, -1e-3f, -123456.79f, -7};
    struct Case {
        const char* label;
        std::vector<Row> table;
        QStringList range;
        std::vector<Row> expected;
        std::size_t expectedCount;
    };
    const std::vector<Case> cases = {
        {"empty table", {}, {}, {}, 0},
        {"one row", {negative}, {}, {negative}, 1},
        {"range without rows", december, {"--from", "2026-12-03"}, {}, 0},
        {"whole day",
         december,
         {"--from", "2026-12-01", "--to", "2026-12-01"},
         Within(december, Utc(2026, 11, 30, 23), Utc(2026, 12, 1, 22, 59, 59)),
         6},
        {"minutes inclusive",
         december,
         {"--from", "2026-12-01T06:30", "--to", "2026-12-01T06:31"},
         Within(december, Utc(2026, 12, 1, 5, 30), Utc(2026, 12, 1, 5, 31, 59)),
         2},
        {"from only",
         december,
         {"--from", "2026-12-01T23:59:59"},
         Within(december, Utc(2026, 12, 1, 22, 59, 59), Utc(2027, 1, 1)),
         2},
        {"to only",
         december,
         {"--to", "2026-12-01T06:29:30"},
         Within(december, 0, Utc(2026, 12, 1, 5, 29, 30)),
         2},
        {"autumn day of 25 hours",
         autumn,
         {"--from", "2026-10-25", "--to", "2026-10-25"},
         Within(autumn, Utc(2026, 10, 24, 22), Utc(2026, 10, 25, 23) - 1),
         150},
        {"spring day of 23 hours",
         spring,
         {"--from", "2026-03-29", "--to", "2026-03-29"},
         Within(spring, Utc(2026, 3, 28, 23), Utc(2026, 3, 29, 22) - 1),
         138},
        // 02:30 does not exist that night: --from means 03:00, the first
        // time after the gap.
        {"from inside the spring gap",
         spring,
         {"--from", "2026-03-29T02:30", "--to", "2026-03-29T03:10"},
         Within(spring, Utc(2026, 3, 29, 1, 0), Utc(2026, 3, 29, 1, 10, 59)),
         2},
        // ... and --to means 01:59:59, the last time before it.
        {"to inside the spring gap",
         spring,
         {"--from", "2026-03-29T01:30", "--to", "2026-03-29T02:30"},
         Within(spring, Utc(2026, 3, 29, 0, 30), Utc(2026, 3, 29, 0, 59, 59)),
         3},
        {"to the last day there is", december, {"--to", "9999-12-31"}, december, 7},
        {"from the last day there is", december, {"--from", "9999-12-31"}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(c.expected.size(), c.expectedCount);
        Store(c.table);
        const QStringList connect{"--connect", QString::fromStdString(m_connect)};
        const ProgramRun csv = RunExport(connect + c.range);
        EXPECT_EQ(csv.exitCode, 0) << csv.err;
        EXPECT_EQ(csv.err, "");
        ExpectCsv(csv.out, c.expected);
        const ProgramRun json = RunExport(connect + c.range + QStringList{"--format", "json"});
        EXPECT_EQ(json.exitCode, 0) << json.err;
        EXPECT_EQ(json.err, "");
        ExpectJson(json.out, c.expected);
    }
}

// The export only reads: a missing [Daten] is reported and not created; a
// [Daten] made elsewhere without our key column is not altered.
TEST_P(ExportRangeTest, CreatesAndAltersNothing) {
    const QStringList connect{"--connect", QString::fromStdString(m_connect)};
    const ProgramRun missing = RunExport(connect);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(
        missing.err.rfind("halvane-export: Tabelle [Daten] fehlt in „" + m_connect + "“: ", 0), 0u)
        << missing.err;
    EXPECT_THROW(m_db.ExecuteSQL("SELECT 1 FROM [Daten]"), CDBException);

    m_db.ExecuteSQL(
        "CREATE TABLE [Daten] ([Timestamp] TIMESTAMP, [Windrichtung] REAL, [Windschwankung] "
        "SMALLINT, [Windsgeschwindigkeit] REAL, [Temperatur] REAL, [Luftdruck] REAL, "
        "[Luftfeuchtigkeit] REAL, [Niederschlag] INTEGER)");
    m_db.ExecuteSQL(
        "INSERT INTO [Daten] ([Timestamp], [Windschwankung]) VALUES "
        "('2026-12-01 06:30:00', 3)");
    const ProgramRun withoutKey = RunExport(connect);
    if (GetParam() == test::Backend::Sqlite) {
        // SQLite walks such a table by its rowid.
        EXPECT_EQ(withoutKey.exitCode, 0) << withoutKey.err;
        EXPECT_EQ(Lines(withoutKey.out).size(), 2u);
    } else {
        EXPECT_EQ(withoutKey.exitCode, 1);
        EXPECT_EQ(withoutKey.err.rfind("halvane-export: Datenbankfehler bei „" + m_connect +
                                           "“: The table \"Daten\" has no column ID",
                                       0),
                  0u)
            << withoutKey.err;
        EXPECT_THROW(m_db.ExecuteSQL("SELECT [ID] FROM [Daten]"), CDBException);
    }
}

// A range at the end of a large table, with the index that the server adds
// and without it (a role that may not add it): the same rows either way, and
// the export adds no index of its own.
TEST_P(ExportRangeTest, ARangeAtTheEndOfALargeTable) {
    constexpr int kRows = 200000;
    const std::int64_t newest = Utc(2026, 12, 1, 12);
    {
        CMesuredDataTab set(&m_db);
        set.Open();
    }
    const std::string minutes = GetParam() == test::Backend::Sqlite
                                    ? "datetime(" + std::to_string(newest - (kRows - 1) * 60L) +
                                          " + i * 60, 'unixepoch', 'localtime')"
                                    : "TO_TIMESTAMP(" + std::to_string(newest - (kRows - 1) * 60L) +
                                          " + i * 60) AT TIME ZONE 'Europe/Berlin'";
    m_db.ExecuteSQL("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(kRows - 1) +
                    ") INSERT INTO [Daten] ([Timestamp], [Windschwankung]) SELECT " + minutes +
                    ", i % 8 FROM n");
    const QStringList args{"--connect", QString::fromStdString(m_connect),
                           "--from",    "2026-12-01T00:00",
                           "--to",      "2026-12-01T12:30"};
    // One row a minute from 00:00 to 12:30 local time; the newest is 13:00.
    const ProgramRun without = RunExport(args);
    EXPECT_EQ(without.exitCode, 0) << without.err;
    const std::vector<std::string> lines = Lines(without.out);
    ASSERT_EQ(lines.size(), 1u + 12 * 60 + 31);
    EXPECT_EQ(Split(lines[1])[0], "2026-12-01T00:00:00");
    EXPECT_EQ(Split(lines.back())[0], "2026-12-01T12:30:00");
    // The export made no index: making it now succeeds.
    ASSERT_TRUE(CMesuredDataTab::EnsureTimeIndex(m_db));
    EXPECT_THROW(m_db.ExecuteSQL("CREATE INDEX [Daten_Timestamp] ON [Daten] ([Timestamp])"),
                 CDBException);
    const ProgramRun with = RunExport(args);
    EXPECT_EQ(with.exitCode, 0) << with.err;
    EXPECT_EQ(with.out, without.out);
}

// The autumn day's repeated hour: the table stores local wall-clock times,
// so the export shows 02:00 to 02:50 twice, in the order stored.
TEST_P(ExportRangeTest, RepeatedHourComesTwiceInStoredOrder) {
    Store(RowsAt(Every(Utc(2026, 10, 24, 23, 30), Utc(2026, 10, 25, 1, 31), 1200)));
    const ProgramRun run = RunExport({"--connect", QString::fromStdString(m_connect)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> times;
    for (const std::string& line : Lines(run.out)) times.push_back(Split(line)[0]);
    EXPECT_EQ(times, (std::vector<std::string>{"Timestamp", "2026-10-25T01:30:00",
                                               "2026-10-25T01:50:00", "2026-10-25T02:10:00",
                                               "2026-10-25T02:30:00", "2026-10-25T02:50:00",
                                               "2026-10-25T02:10:00", "2026-10-25T02:30:00"}));
}

// A day that spans the autumn night, byte for byte: the rows of the
// 25-hour day in stored order (02:00 and 02:30 twice), values that are not
// numbers, a NULL, the extremes of a float and a negative zero.
TEST_P(ExportRangeTest, TheAutumnNightByteForByte) {
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const float max = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    Store({
        {Utc(2026, 10, 24, 21, 30), 1, 1, 1, 1, 1, 1, 1},  // 23:30 the day before
        {Utc(2026, 10, 24, 22), 0, 0, 0, 12.5f, 1013.25f, 80, 0},
        {Utc(2026, 10, 24, 23, 30), 359.9f, 7, 0.1f, -0.0f, 998.7f, 100, 3},
        {Utc(2026, 10, 25, 0), 90, 255, 12.3f, nan, 1000, 55.5f, -2},
        {Utc(2026, 10, 25, 0, 30), 180, 3, inf, -40.125f, 1e-3f, 0, 2147483647},
        {Utc(2026, 10, 25, 1), 270, 4, 5, 2, max, tiny, -2147483647 - 1},
        {Utc(2026, 10, 25, 1, 30), 45, 5, 6, 3, 1001, 60, 1},
        {Utc(2026, 10, 25, 2), 22.5f, 6, 7, -inf, 1002, 61, 0},
        {Utc(2026, 10, 25, 11), 0.5f, 2, 8, 14.75f, 1003, 62, 12},
        {Utc(2026, 10, 25, 22, 59, 59), 1.25f, 1, 9, 4, 1004, 63, 0},
        {Utc(2026, 10, 25, 23), 2, 2, 2, 2, 2, 2, 2},  // 00:00 the day after
    });
    // Missing values, stored as NULL: a float, the byte and the integer.
    m_db.ExecuteSQL("UPDATE [Daten] SET [Luftdruck] = NULL WHERE [Windrichtung] = 45");
    m_db.ExecuteSQL(
        "UPDATE [Daten] SET [Windschwankung] = NULL, [Niederschlag] = NULL WHERE [Luftdruck] = "
        "1003");
    // SQLite keeps no NaN (it stores NULL, written as a missing value) and
    // no negative zero.
    const bool sqlite = GetParam() == test::Backend::Sqlite;
    const std::string nanCsv = "";
    const std::string nanJson = "null";
    const std::string negativeZero = sqlite ? "0" : "-0";
    const std::string csv = std::string(kHeader) + "\n" +
                            "2026-10-25T00:00:00,0,0,0,12.5,1013.25,80,0\n"
                            "2026-10-25T01:30:00,359.9,7,0.1," +
                            negativeZero + ",998.7,100,3\n" + "2026-10-25T02:00:00,90,255,12.3," +
                            nanCsv +
                            ",1000,55.5,-2\n"
                            "2026-10-25T02:30:00,180,3,,-40.125,0.001,0,2147483647\n"
                            "2026-10-25T02:00:00,270,4,5,2,3.4028235e+38,1e-45,-2147483648\n"
                            "2026-10-25T02:30:00,45,5,6,3,,60,1\n"
                            "2026-10-25T03:00:00,22.5,6,7,,1002,61,0\n"
                            "2026-10-25T12:00:00,0.5,,8,14.75,1003,62,\n"
                            "2026-10-25T23:59:59,1.25,1,9,4,1004,63,0\n";
    const std::string json =
        "{\"Timestamp\":\"2026-10-25T00:00:00\",\"Windrichtung\":0,\"Windschwankung\":0,"
        "\"Windsgeschwindigkeit\":0,\"Temperatur\":12.5,\"Luftdruck\":1013.25,"
        "\"Luftfeuchtigkeit\":80,\"Niederschlag\":0}\n"
        "{\"Timestamp\":\"2026-10-25T01:30:00\",\"Windrichtung\":359.9,\"Windschwankung\":7,"
        "\"Windsgeschwindigkeit\":0.1,\"Temperatur\":" +
        negativeZero +
        ",\"Luftdruck\":998.7,"
        "\"Luftfeuchtigkeit\":100,\"Niederschlag\":3}\n" +
        "{\"Timestamp\":\"2026-10-25T02:00:00\",\"Windrichtung\":90,\"Windschwankung\":255,"
        "\"Windsgeschwindigkeit\":12.3,\"Temperatur\":" +
        nanJson +
        ",\"Luftdruck\":1000,"
        "\"Luftfeuchtigkeit\":55.5,\"Niederschlag\":-2}\n"
        "{\"Timestamp\":\"2026-10-25T02:30:00\",\"Windrichtung\":180,\"Windschwankung\":3,"
        "\"Windsgeschwindigkeit\":null,\"Temperatur\":-40.125,\"Luftdruck\":0.001,"
        "\"Luftfeuchtigkeit\":0,\"Niederschlag\":2147483647}\n"
        "{\"Timestamp\":\"2026-10-25T02:00:00\",\"Windrichtung\":270,\"Windschwankung\":4,"
        "\"Windsgeschwindigkeit\":5,\"Temperatur\":2,\"Luftdruck\":3.4028235e+38,"
        "\"Luftfeuchtigkeit\":1e-45,\"Niederschlag\":-2147483648}\n"
        "{\"Timestamp\":\"2026-10-25T02:30:00\",\"Windrichtung\":45,\"Windschwankung\":5,"
        "\"Windsgeschwindigkeit\":6,\"Temperatur\":3,\"Luftdruck\":null,"
        "\"Luftfeuchtigkeit\":60,\"Niederschlag\":1}\n"
        "{\"Timestamp\":\"2026-10-25T03:00:00\",\"Windrichtung\":22.5,\"Windschwankung\":6,"
        "\"Windsgeschwindigkeit\":7,\"Temperatur\":null,\"Luftdruck\":1002,"
        "\"Luftfeuchtigkeit\":61,\"Niederschlag\":0}\n"
        "{\"Timestamp\":\"2026-10-25T12:00:00\",\"Windrichtung\":0.5,\"Windschwankung\":null,"
        "\"Windsgeschwindigkeit\":8,\"Temperatur\":14.75,\"Luftdruck\":1003,"
        "\"Luftfeuchtigkeit\":62,\"Niederschlag\":null}\n"
        "{\"Timestamp\":\"2026-10-25T23:59:59\",\"Windrichtung\":1.25,\"Windschwankung\":1,"
        "\"Windsgeschwindigkeit\":9,\"Temperatur\":4,\"Luftdruck\":1004,"
        "\"Luftfeuchtigkeit\":63,\"Niederschlag\":0}\n";
    const QStringList day{"--connect", QString::fromStdString(m_connect),
                          "--from",    "2026-10-25",
                          "--to",      "2026-10-25"};
    const ProgramRun csvRun = RunExport(day);
    EXPECT_EQ(csvRun.exitCode, 0) << csvRun.err;
    EXPECT_EQ(csvRun.out, csv);
    const ProgramRun jsonRun = RunExport(day + QStringList{"--format", "json"});
    EXPECT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
    EXPECT_EQ(jsonRun.out, json);
}

class ExportProgramTest : public ::testing::Test {
protected:
    QStringList Connect() const { return {"--connect", QString::fromStdString(m_connect)}; }
    // The names in the test's folder, sorted.
    std::vector<std::string> Files(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Read(const std::string& path) const {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::TempEnv m_env;
    test::ScopedTimeZone m_zone{"Europe/Berlin"};
    std::string m_outDir = [this] {
        std::filesystem::create_directories(m_env.Path("out"));
        return m_env.Path("out");
    }();
    std::string m_connect = test::SqliteConnect(m_env.Path("wert.sqlite"));
    std::vector<Row> m_rows = RowsAt(Every(Utc(2026, 12, 1), Utc(2026, 12, 2), 3600));
    bool m_stored = [this] {
        AppendRows(m_connect, m_rows);
        return true;
    }();
};

// Bad input: a clear line, the usage, exit status 2 and no output.
TEST_F(ExportProgramTest, BadInputExitsWithStatusTwo) {
    struct Case {
        QStringList args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unbekannte Option: --bogus"},
        {{"export.csv"}, "unerwartetes Argument: export.csv"},
        {{"--from", "01.12.2026"},
         "ungültiges Datum für --from: „01.12.2026“ (erwartet JJJJ-MM-TT oder JJJJ-MM-TTTHH:MM)"},
        {{"--to", "2026-12-01T25:00"},
         "ungültiges Datum für --to: „2026-12-01T25:00“ (erwartet JJJJ-MM-TT oder "
         "JJJJ-MM-TTTHH:MM)"},
        {{"--from", "2026-12-02", "--to", "2026-12-01"}, "--from liegt nach --to"},
        {{"--format", "xml"}, "unbekanntes Format: „xml“ (csv oder json)"},
        {{"--output"}, "--output braucht einen Wert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Anything written by mistake would land in the output folder.
        const QStringList output{"--output", QString::fromStdString(m_outDir + "/x")};
        const ProgramRun run = RunExport(Connect() + output + c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.rfind("halvane-export: " + c.line + "\nAufruf: halvane-export ", 0), 0u)
            << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(Files(m_outDir).empty());
}

TEST_F(ExportProgramTest, HelpShowsTheUsage) {
    const ProgramRun run = RunExport({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("Aufruf: halvane-export [--connect VERBINDUNG]", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
}

// A database error: the driver's text, the connect string without its
// password, exit status 1; an existing output file stays as it was.
TEST_F(ExportProgramTest, DatabaseErrorExitsWithStatusOne) {
    const std::string target = m_outDir + "/export.csv";
    std::ofstream(target) << "alt\n";
    struct Case {
        const char* connect;
        const char* shown;
    };
    const Case cases[] = {
        {"DSN=OSTREL_NO_SUCH_SOURCE;UID=wetter;PWD={ge;heim}",
         "DSN=OSTREL_NO_SUCH_SOURCE;UID=wetter;PWD=***"},
        {"DSN=OSTREL_NO_SUCH_SOURCE; password =geheim;UID=wetter",
         "DSN=OSTREL_NO_SUCH_SOURCE; password =***;UID=wetter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connect);
        const ProgramRun run =
            RunExport({"--connect", c.connect, "--output", QString::fromStdString(target)});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.rfind(
                      std::string("halvane-export: Datenbankfehler bei „") + c.shown + "“: ", 0),
                  0u)
            << run.err;
        EXPECT_NE(run.err.find("Data source name not found"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("heim"), std::string::npos) << run.err;
        EXPECT_EQ(Files(m_outDir), std::vector<std::string>{"export.csv"});
        EXPECT_EQ(Read(target), "alt\n");
    }
}

// A file is written whole, replacing what was there, with the permissions
// of a new file; nothing else is left in its folder.
TEST_F(ExportProgramTest, OutputFileIsReplacedWhole) {
    const std::string target = m_outDir + "/export.json";
    std::ofstream(target) << std::string(100000, 'x');
    const ProgramRun run = RunExport(
        Connect() + QStringList{"--format", "json", "--output", QString::fromStdString(target)});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    ExpectJson(Read(target), m_rows);
    EXPECT_EQ(Files(m_outDir), std::vector<std::string>{"export.json"});
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              static_cast<std::filesystem::perms>(0666 & ~mask));
}

// An output that cannot be put in place: status 1, and no file is left
// behind (a missing folder; a folder in the way, found only at the end).
TEST_F(ExportProgramTest, OutputThatCannotBeWrittenLeavesNothing) {
    std::filesystem::create_directories(m_outDir + "/busy");
    std::ofstream(m_outDir + "/busy/inside") << "x";
    const std::vector<std::string> targets = {m_outDir + "/missing/export.csv", m_outDir + "/busy"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const ProgramRun run =
            RunExport(Connect() + QStringList{"--output", QString::fromStdString(target)});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.rfind("halvane-export: kann nicht schreiben: " + target + ": ", 0), 0u)
            << run.err;
        EXPECT_EQ(Files(m_outDir), std::vector<std::string>{"busy"});
        EXPECT_EQ(Files(m_outDir + "/busy"), std::vector<std::string>{"inside"});
    }
}

// Ended by a signal while it waits for the database: the temporary file
// goes with it and the target never appears.
TEST_F(ExportProgramTest, SignalRemovesTheTemporaryFile) {
    // Another connection holds the database, so the export waits in Open
    // after creating its temporary file.
    const std::string waiting = m_connect + "Timeout=600000;";
    CDatabase holder;
    holder.OpenEx(m_connect);
    holder.ExecuteSQL("BEGIN EXCLUSIVE TRANSACTION");
    const std::string target = m_outDir + "/export.csv";
    for (int signal : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(signal));
        QProcess process;
        process.start(HALVANE_EXPORT_PROGRAM, {"--connect", QString::fromStdString(waiting),
                                               "--output", QString::fromStdString(target)});
        ASSERT_TRUE(process.waitForStarted());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Files(m_outDir).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::vector<std::string> during = Files(m_outDir);
        ASSERT_EQ(during.size(), 1u);
        EXPECT_EQ(during[0].rfind(".export.csv.tmp-", 0), 0u) << during[0];
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
        EXPECT_TRUE(Files(m_outDir).empty());
    }
    holder.ExecuteSQL("ROLLBACK");
}

// A missing SQLite file is reported and stays missing.
TEST_F(ExportProgramTest, AMissingSqliteFileIsNotCreated) {
    const std::string connect = test::SqliteConnect(m_outDir + "/tippfehler.sqlite");
    const ProgramRun run = RunExport({"--connect", QString::fromStdString(connect)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("halvane-export: Datenbankdatei von „" + connect +
                                "“ fehlt oder ist nicht lesbar: ",
                            0),
              0u)
        << run.err;
    EXPECT_TRUE(Files(m_outDir).empty());
}

// A settings file that cannot be read is an error without --connect, and is
// neither moved aside nor written.
TEST_F(ExportProgramTest, AnUnreadableSettingsFileIsLeftAsItIs) {
    const std::string folder = m_env.Path("config/Ostrel");
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/registry.reg";
    std::ofstream(file) << "kein Registry-Format\n";
    const ProgramRun without = RunExport({});
    EXPECT_EQ(without.exitCode, 1);
    EXPECT_EQ(without.out, "");
    EXPECT_EQ(without.err, "halvane-export: die Einstellungsdatei " + file +
                               " kann nicht gelesen werden; --connect VERBINDUNG nennt die "
                               "Messwertdatenbank\n");
    EXPECT_EQ(Files(folder), std::vector<std::string>{"registry.reg"});
    EXPECT_EQ(Read(file), "kein Registry-Format\n");

    const ProgramRun with = RunExport(Connect());
    EXPECT_EQ(with.exitCode, 0) << with.err;
    ExpectCsv(with.out, m_rows);
    EXPECT_EQ(Files(folder), std::vector<std::string>{"registry.reg"});
}

// Without --connect the server's measured-value source: the WertDB value of
// Halvane's settings, else DSN=HALVANE_WERTEDB.
TEST_F(ExportProgramTest, DefaultConnectIsTheServersSetting) {
    const ProgramRun without = RunExport({});
    EXPECT_EQ(without.exitCode, 1);
    EXPECT_EQ(without.err.rfind("halvane-export: Datenbankfehler bei „DSN=HALVANE_WERTEDB“: ", 0),
              0u)
        << without.err;

    RegistryKey halvane;
    ASSERT_EQ(RegCreate(RegistryKey::CurrentUser(), "Software\\Ostrel\\Halvane", halvane),
              RegStatus::Success);
    ASSERT_EQ(RegSetText(halvane, "WertDB", m_connect), RegStatus::Success);
    std::string error;
    EXPECT_EQ(ServerMeasuredValueConnect(error), m_connect);
    const ProgramRun with = RunExport({});
    EXPECT_EQ(with.exitCode, 0) << with.err;
    ExpectCsv(with.out, m_rows);
}

// Reads from the terminal's master side until the child closes it.
std::string ReadAll(int master) {
    std::string seen;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return seen;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
}

// With a terminal on standard error the export shows its progress there.
TEST_F(ExportProgramTest, ProgressOnATerminal) {
    const std::string target = m_outDir + "/export.csv";
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execl(HALVANE_EXPORT_PROGRAM, HALVANE_EXPORT_PROGRAM, "--connect", m_connect.c_str(),
              "--output", target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    const std::string shown = ReadAll(master);
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("halvane-export: 24 Zeilen (100 %)"), std::string::npos) << shown;
    ExpectCsv(Read(target), m_rows);
}

}  // namespace
}  // namespace ostrel
