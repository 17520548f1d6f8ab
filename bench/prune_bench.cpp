// Pruning a large log table in batches, as the server's log pruner does: a
// [LogTab] of `rows` old lines (SQLite through the SQLite3 ODBC driver) is
// emptied by CLogManager::PruneLogBatch, one batch after the other, for
// several batch sizes (each on a fresh copy of the same file), once with the
// driver's defaults (a rollback journal, full synchronisation: an older
// data source) and once as the set-up script writes new data sources
// (write-ahead log, normal synchronisation). Printed per batch size: the
// batches, the median and the longest batch (how long the window waits at
// most), and the whole pass.
//
//   prune_bench [rows = 1000000]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/message_box.h"
#include "platform/time_text.h"
#include "server/core/log_pruner.h"
#include "server/storage/log_manager.h"
#include "server/storage/log_message_tab.h"
#include "server/storage/log_test_support.h"
#include "tests/support/temp_env.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A log database whose [LogTab] holds rows lines, a minute apart, all a year
// old or more.
void Fill(const std::string& file, long rows) {
    {
        ostrel::CDatabase database;
        database.OpenEx(ostrel::test::SqliteConnect(file), 0);
        ostrel::CLogMessageTab set(&database);
        set.Open();  // the table as the program creates it
    }
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO LogTab (Priority, Timestamp, Message) VALUES (4, ?, ?)", -1,
                       &insert, nullptr);
    const std::time_t first = std::time(nullptr) - 400L * 86400 - rows * 60;
    for (long i = 0; i < rows; ++i) {
        const std::string time = ostrel::FormatLocalTime(first + i * 60);
        sqlite3_bind_text(insert, 1, time.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, "Netz: Automatische Messwert-Anforderung", -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    ostrel::test::TempEnv env;
    ostrel::MessageBoxRecorder boxes;
    const std::string source = env.Path("source.db");
    const auto fillStart = Clock::now();
    Fill(source, rows);
    std::printf("[LogTab] of %ld rows filled in %.1f s\n", rows,
                Ms(Clock::now() - fillStart) / 1000);
    std::printf("%-9s %10s %9s %11s %12s %9s\n", "journal", "batch rows", "batches", "median ms",
                "longest ms", "total s");

    const std::int64_t now = std::time(nullptr), maxAge = 90L * 86400;
    struct Mode {
        const char* name;
        const char* options;
    };
    for (const Mode mode :
         {Mode{"rollback", ""}, Mode{"WAL", "JournalMode=WAL;SyncPragma=NORMAL;"}}) {
        for (int batchRows : {100, ostrel::CLogPruner::kBatchRows, 2000}) {
            const std::string file = env.Path("log-" + std::to_string(batchRows) + ".db");
            std::filesystem::copy_file(source, file);
            ostrel::test::RecordingContext context(ostrel::test::SqliteConnect(file) +
                                                   mode.options);
            ostrel::CLogManager manager(context);
            manager.Open();
            std::vector<double> batches;
            long removed = 0;
            const auto start = Clock::now();
            for (;;) {
                const auto t0 = Clock::now();
                const long n = manager.PruneLogBatch(now, maxAge, batchRows);
                batches.push_back(Ms(Clock::now() - t0));
                if (n <= 0) break;
                removed += n;
            }
            const double total = Ms(Clock::now() - start) / 1000;
            manager.Close();
            std::vector<double> sorted = batches;
            std::sort(sorted.begin(), sorted.end());
            std::printf("%-9s %10d %9zu %11.2f %12.2f %9.1f%s\n", mode.name, batchRows,
                        batches.size(), sorted[sorted.size() / 2], sorted.back(), total,
                        removed == rows ? "" : "  (not every row removed)");
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
        }
    }
    if (!boxes.Boxes().empty()) std::printf("boxes: %zu\n", boxes.Boxes().size());
    return 0;
}
