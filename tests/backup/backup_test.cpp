// The README's online backup of an SQLite database (sqlite3's ".backup")
// taken while the measured-data manager stores rows in it, as a running
// Halvane does: the copy passes SQLite's integrity check, opens through the
// record set, and holds exactly the rows stored before its snapshot,
// unchanged and in order.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <algorithm>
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

// A server storing rows into its measured-value database, as Halvane does,
// on the write-ahead log of the set-up script's data sources.
class OnlineBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        context.wertDB = test::SqliteConnect(source) + ";JournalMode=WAL;SyncPragma=NORMAL";
        manager.SetClock([this] { return now; });
        manager.Open();
        ASSERT_TRUE(manager.WaitIdle());  // its worker has made the table
        // A year's worth of pages already there, so that the copy takes
        // several steps, each of which a stored row may interrupt.
        CDatabase db;
        db.OpenEx(context.wertDB);
        db.ExecuteSQL(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
            "INSERT INTO [Daten] ([Timestamp], [Temperatur]) "
            "SELECT datetime(1767225600 + i * 60, 'unixepoch', 'localtime'), -i FROM n");
        for (int i = 0; i < 20; ++i) StoreRow();
    }

    void StoreRow() {
        manager.GetReader().SetTemperature(static_cast<float>(stored++));
        now += 60;
        const int result = manager.AutoProcessData();
        EXPECT_TRUE(result >= kNoWarning && result <= kStorm) << result;
        // Stored by the worker before the next one, as a server would.
        EXPECT_TRUE(manager.WaitIdle());
    }

    // Stores at most rows rows while process runs, then waits for its end.
    void StoreWhileRunning(QProcess& process, int rows) {
        for (int i = 0; i < rows && !process.waitForFinished(0); ++i) {
            if (process.state() == QProcess::NotRunning) break;
            StoreRow();
        }
        if (process.state() != QProcess::NotRunning) {
            EXPECT_TRUE(process.waitForFinished(120000));
        }
    }

    // The copy passes SQLite's check and is the table as it was at one
    // moment: the first rows of the table now, in order.
    std::vector<StoredRow> CheckedCopy() {
        const Shell check = Sqlite3({QString::fromStdString(copy), "PRAGMA integrity_check"});
        EXPECT_EQ(check.exitCode, 0) << check.err;
        EXPECT_EQ(check.out, "ok\n");
        const std::vector<StoredRow> copied = ReadRows(test::SqliteConnect(copy));
        const std::vector<StoredRow> all = ReadRows(context.wertDB);
        EXPECT_LE(copied.size(), all.size());
        EXPECT_TRUE(copied.size() <= all.size() &&
                    std::equal(copied.begin(), copied.end(), all.begin()));
        return copied;
    }

    test::TempEnv env;
    MessageBoxRecorder boxes;
    const std::string source = env.Path("WertDB.sqlite");
    const std::string copy = env.Path("copy.sqlite");
    BackupContext context;
    CMeasuredDataManager manager{context};
    std::int64_t now = 1798761600;  // 2027-01-01
    int stored = 0;
};

// The snapshot of a backup is the moment its read begins. Here the backup's
// session takes it by a read of its own, rows are stored (while it waits and
// while it copies), and the copy holds exactly the rows stored before the
// snapshot.
TEST_F(OnlineBackupTest, TheCopyHoldsExactlyTheRowsBeforeItsSnapshot) {
    QProcess backup;
    backup.start("sqlite3", {"-cmd", ".timeout 5000", QString::fromStdString(source)});
    ASSERT_TRUE(backup.waitForStarted());
    backup.write("BEGIN;\nSELECT COUNT(*) FROM Daten;\n");
    ASSERT_TRUE(backup.waitForReadyRead(60000));
    const std::size_t atSnapshot = std::stoul(backup.readAllStandardOutput().toStdString());
    const std::size_t rowsBefore = ReadRows(context.wertDB).size();
    EXPECT_EQ(atSnapshot, rowsBefore);

    for (int i = 0; i < 20; ++i) StoreRow();  // after the snapshot, before the copy
    backup.write(QByteArray::fromStdString(".backup '" + copy + "'\nCOMMIT;\n"));
    backup.closeWriteChannel();
    // Rows go on being stored while the copy is written; a bounded number.
    StoreWhileRunning(backup, 500);
    EXPECT_EQ(backup.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(backup.exitCode(), 0) << backup.readAllStandardError().toStdString();

    const std::size_t storedAfterSnapshot = ReadRows(context.wertDB).size() - rowsBefore;
    std::cout << "rows stored after the snapshot: " << storedAfterSnapshot << "\n";
    EXPECT_GE(storedAfterSnapshot, 20u);
    EXPECT_EQ(CheckedCopy().size(), rowsBefore);
}

// The README's command as it stands, while rows are stored: a whole copy of
// the table as it was at one moment between the backup's start and end.
TEST_F(OnlineBackupTest, TheReadmeCommandCopiesAWholeStateWhileRowsAreStored) {
    const std::size_t rowsBefore = ReadRows(context.wertDB).size();
    QProcess backup;
    backup.start("sqlite3", {"-cmd", ".timeout 5000", QString::fromStdString(source),
                             QString::fromStdString(".backup '" + copy + "'")});
    ASSERT_TRUE(backup.waitForStarted());
    // A bounded number of rows while it runs (a backup that another
    // connection's writes keep restarting must still end).
    StoreWhileRunning(backup, 200);
    const std::size_t rowsAfterBackup = ReadRows(context.wertDB).size();
    EXPECT_EQ(backup.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(backup.exitCode(), 0) << backup.readAllStandardError().toStdString();

    const std::size_t copied = CheckedCopy().size();
    EXPECT_GE(copied, rowsBefore);
    EXPECT_LE(copied, rowsAfterBackup);
}

}  // namespace
}  // namespace ostrel
