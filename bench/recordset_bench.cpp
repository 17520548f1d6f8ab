// Opening a record set over [Daten]-shaped tables of one day, one year and
// ten years of one-minute rows and reaching the last row (and walking back
// over the last day, as the 24-hour minimum/maximum does), with the peak
// memory of the process for each. Also: the last day read through a date
// range (Open and MoveNext to the end; the table has no index on its date,
// so the first row costs a scan of the older ones in the database), and
// the 1000 oldest rows removed by one DeleteThroughCurrent (in a
// transaction that is rolled back, so the tables stay as they are). Each
// size is measured in a fresh child process so that the peak memory belongs
// to that size alone.
//   recordset_bench [--dir DIR] [--keep]    (default DIR: a temporary folder)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/daten_rows.h"
#include "platform/database.h"
#include "server/measurement/mesured_data_tab.h"
#include "tests/support/temp_env.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Child: open, reach the last row, walk back one day; prints one line.
int Measure(const std::string& file, int repeats) {
    ostrel::CDatabase db;
    db.OpenEx(ostrel::test::SqliteConnect(file));
    long baseKiB = ostrel::bench::PeakKiB();
    std::vector<double> openLast, walkDay, rangeDay, delete1000;
    long count = 0;
    for (int r = 0; r < repeats; ++r) {
        ostrel::CMesuredDataTab set(&db);
        auto t0 = Clock::now();
        set.Open();
        set.MoveLast();
        auto t1 = Clock::now();
        std::int64_t windowStart = set.m_Timestamp - 86400;
        for (; !set.IsBOF() && set.m_Timestamp >= windowStart; set.MovePrev()) ++count;
        auto t2 = Clock::now();
        openLast.push_back(Ms(t1 - t0));
        walkDay.push_back(Ms(t2 - t1));
    }
    // The peak of the moves alone; SQLite's page cache of the deleting
    // transaction below would add to it.
    const long peakKiB = ostrel::bench::PeakKiB();
    for (int r = 0; r < repeats; ++r) {
        ostrel::CMesuredDataTab set(&db);
        set.Open();
        set.MoveLast();
        ostrel::CMesuredDataTab range(&db);
        range.SetDateRange("[Timestamp]", set.m_Timestamp - 86400, std::nullopt);
        auto t0 = Clock::now();
        range.Open();
        while (!range.IsEOF()) range.MoveNext();
        rangeDay.push_back(Ms(Clock::now() - t0));

        db.ExecuteSQL("BEGIN");
        set.MoveFirst();
        for (int i = 1; i < 1000; ++i) set.MoveNext();
        auto t1 = Clock::now();
        set.DeleteThroughCurrent();
        delete1000.push_back(Ms(Clock::now() - t1));
        db.ExecuteSQL("ROLLBACK");
    }
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%.3f %.3f %ld %ld %ld %.3f %.3f\n", median(openLast), median(walkDay),
                count / repeats, peakKiB, baseKiB, median(rangeDay), median(delete1000));
    return 0;
}

std::string RunChild(const std::string& self, const std::string& file) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl(self.c_str(), self.c_str(), "--measure", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--measure") == 0) return Measure(argv[2], 7);

    std::string dir;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dir = argv[++i];
        if (std::strcmp(argv[i], "--keep") == 0) keep = true;
    }
    bool ownDir = dir.empty();
    if (ownDir) {
        dir = (std::filesystem::temp_directory_path() / "ostrel-recordset-bench").string();
    }
    std::filesystem::create_directories(dir);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    struct Size {
        const char* name;
        long rows;
    };
    const Size sizes[] = {{"1 day", 1440}, {"1 year", 525600}, {"10 years", 5256000}};
    std::printf("%-9s %10s %9s %16s %18s %14s %14s %18s %16s\n", "table", "rows", "fill s",
                "open+last ms", "walk 1 day ms", "rows walked", "peak KiB", "range 1 day ms",
                "delete 1000 ms");
    for (const Size& size : sizes) {
        std::string file = dir + "/daten-" + std::to_string(size.rows) + ".sqlite";
        auto t0 = Clock::now();
        if (!std::filesystem::exists(file)) ostrel::bench::FillDaten(file, size.rows);
        double fillSeconds = Ms(Clock::now() - t0) / 1000;
        double openLast = 0, walk = 0, rangeDay = 0, delete1000 = 0;
        long walked = 0, peak = 0, base = 0;
        std::string line = RunChild(self, file);
        if (std::sscanf(line.c_str(), "%lf %lf %ld %ld %ld %lf %lf", &openLast, &walk, &walked,
                        &peak, &base, &rangeDay, &delete1000) != 7) {
            std::fprintf(stderr, "measuring %s failed: %s\n", file.c_str(), line.c_str());
            return 1;
        }
        std::printf("%-9s %10ld %9.1f %16.3f %18.3f %14ld %8ld (%ld) %18.3f %16.3f\n", size.name,
                    size.rows, fillSeconds, openLast, walk, walked, peak, peak - base, rangeDay,
                    delete1000);
        if (!keep) std::filesystem::remove(file);
    }
    std::printf(
        "open+last: Open and MoveLast (median of 7); walk: MovePrev over the last 24 "
        "hours; peak: VmHWM of the measuring process (growth after connecting); range: "
        "SetDateRange of the last day, Open and MoveNext to the end; delete: "
        "DeleteThroughCurrent of the 1000 oldest rows (rolled back)\n");
    if (!keep && ownDir) std::filesystem::remove_all(dir);
    return 0;
}
