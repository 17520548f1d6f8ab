// The README's online backup of an SQLite database (sqlite3's ".backup")
// taken while the measured-data manager stores rows in it, as a running
// Halvane does: the copy passes SQLite's integrity check, opens through the
// record set, and holds the rows stored before it, unchanged and in order.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/message_box.h"
#include "server/measurement/measured_data_manager.h"
#include "server/measurement/mesured_data_tab.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

class BackupContext : public IServerContext {
public:
    void Log(const std::string&, int) override {}
    std::string GetLoginUserName() const override { return {}; }
    DBConnectStrings GetDBConnectStrings() const override {
        DBConnectStrings strings;
        strings.wertDB = wertDB;
        return strings;
    }
    MeasurementSettings GetMeasurementSettings() const override {
        MeasurementSettings settings;
        settings.m_Interface = 1;  // "Maske": no reader thread; the test sets the values
        return settings;
    }
    std::string wertDB;
};

struct StoredRow {
    std::int64_t time;
    float temperature;
    bool operator==(const StoredRow&) const = default;
};

std::vector<StoredRow> ReadRows(const std::string& connect) {
    CDatabase db;
    db.OpenEx(connect);
    CMesuredDataTab set(&db);
    set.Open();
    std::vector<StoredRow> rows;
    for (set.MoveFirst(); !set.IsEOF(); set.MoveNext()) {
        rows.push_back({set.m_Timestamp, set.m_Temperatur});
    }
    return rows;
}

struct Shell {
    int exitCode;
    std::string out;
    std::string err;
};

Shell Sqlite3(const QStringList& args) {
    QProcess process;
    process.start("sqlite3", args);
    EXPECT_TRUE(process.waitForFinished(120000));
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

TEST(OnlineBackup, CopyTakenWhileRowsAreStoredIsWhole) {
    test::TempEnv env;
    MessageBoxRecorder boxes;
    const std::string source = env.Path("WertDB.sqlite");
    const std::string copy = env.Path("copy.sqlite");
    BackupContext context;
    // As the data sources of the set-up script: the write-ahead log lets the
    // backup read while rows are written.
    context.wertDB = test::SqliteConnect(source) + ";JournalMode=WAL;SyncPragma=NORMAL";
    CMeasuredDataManager manager(context);
    std::int64_t now = 1798761600;  // 2027-01-01
    manager.SetClock([&now] { return now; });
    manager.Open();
    ASSERT_TRUE(manager.WaitIdle());  // its worker has made the table

    // A year's worth of pages already there, so that the copy takes several
    // steps, each of which a stored row may interrupt.
    {
        CDatabase db;
        db.OpenEx(context.wertDB);
        db.ExecuteSQL(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
            "INSERT INTO [Daten] ([Timestamp], [Temperatur]) "
            "SELECT datetime(1767225600 + i * 60, 'unixepoch', 'localtime'), -i FROM n");
    }
    int stored = 0;
    const auto storeRow = [&] {
        manager.GetReader().SetTemperature(static_cast<float>(stored++));
        now += 60;
        const int result = manager.AutoProcessData();
        EXPECT_TRUE(result >= kNoWarning && result <= kStorm) << result;
        // Stored by the worker before the next one, as a server would.
        EXPECT_TRUE(manager.WaitIdle());
    };
    for (int i = 0; i < 20; ++i) storeRow();
    const std::size_t rowsBefore = ReadRows(context.wertDB).size();

    QProcess backup;
    backup.start("sqlite3", {"-cmd", ".timeout 5000", QString::fromStdString(source),
                             QString::fromStdString(".backup '" + copy + "'")});
    ASSERT_TRUE(backup.waitForStarted());
    const int storedBefore = stored;
    while (!backup.waitForFinished(0)) storeRow();
    const int storedDuring = stored - storedBefore;
    const std::size_t rowsAfterBackup = ReadRows(context.wertDB).size();
    for (int i = 0; i < 20; ++i) storeRow();
    std::cout << "rows stored while the backup ran: " << storedDuring << "\n";

    EXPECT_EQ(backup.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(backup.exitCode(), 0) << backup.readAllStandardError().toStdString();

    const Shell check = Sqlite3({QString::fromStdString(copy), "PRAGMA integrity_check"});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(check.out, "ok\n");

    // The copy is the table as it was at one moment of the backup.
    const std::vector<StoredRow> copied = ReadRows(test::SqliteConnect(copy));
    const std::vector<StoredRow> all = ReadRows(context.wertDB);
    EXPECT_GE(copied.size(), rowsBefore);
    EXPECT_LE(copied.size(), rowsAfterBackup);
    ASSERT_LE(copied.size(), all.size());
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), all.begin()));
    EXPECT_EQ(all.size(), rowsBefore + storedDuring + 20);
}

}  // namespace
}  // namespace ostrel
