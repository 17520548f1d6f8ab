// halvane-export over 1 year and 10 years of one-minute rows in an SQLite
// [Daten], against the floor: SQLite's own CSV output of the same rows
// (sqlite3 -csv). Each run is a child process whose wall time, CPU time and
// peak resident memory (from wait4) are printed, with the size of its output.
// Also the last day of the table alone (--from/--to), which must find its
// rows after all the older ones: in the table as an older server left it
// (no index on the time) and as the server now opens it (with the index).
// Last, per size, the full CSV export against sqlite3 -csv as a ratio of
// wall and CPU time (the goal: at most 1.5; the last day under 50 ms).
//   export_bench [--dir DIR] [--keep] [--size "1 year"|"10 years"]
//   (default DIR: a temporary folder; default: both sizes)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/daten_rows.h"
#include "tests/support/temp_env.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Measured {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the child
    long peakKiB = 0;
    double outputMiB = 0;
};

// Runs argv with standard output to the file out; its time, peak memory and
// the size of the file written (written, out by default).
Measured RunChild(const std::vector<std::string>& argv, const std::string& out,
                  std::string written = {}) {
    if (written.empty()) written = out;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(126);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        execvp(args[0], args.data());
        _exit(127);
    }
    Measured m;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return m;
    m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    m.peakKiB = usage.ru_maxrss;
    const auto secondsOf = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    m.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    std::error_code ec;
    m.outputMiB = static_cast<double>(std::filesystem::file_size(written, ec)) / (1024 * 1024);
    return m;
}

void Print(const char* table, const char* what, const Measured& m) {
    if (!m.ok) {
        std::printf("%-9s %-28s failed\n", table, what);
        return;
    }
    std::printf("%-9s %-28s %9.2f %9.2f %12ld %11.1f\n", table, what, m.seconds, m.cpuSeconds,
                m.peakKiB, m.outputMiB);
}

// The local day of an instant as the export's DATE ("2026-12-01").
std::string Day(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    std::string only;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dir = argv[++i];
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) only = argv[++i];
        if (std::strcmp(argv[i], "--keep") == 0) keep = true;
    }
    const bool ownDir = dir.empty();
    if (ownDir) dir = (std::filesystem::temp_directory_path() / "ostrel-export-bench").string();
    std::filesystem::create_directories(dir);
    const std::string program = HALVANE_EXPORT_PROGRAM;
    const std::string columns =
        "Timestamp, Windrichtung, Windschwankung, Windsgeschwindigkeit, Temperatur, Luftdruck, "
        "Luftfeuchtigkeit, Niederschlag";

    struct Size {
        const char* name;
        long rows;
    };
    const Size sizes[] = {{"1 year", 525600}, {"10 years", 5256000}};
    std::printf("%-9s %-28s %9s %9s %12s %11s\n", "table", "run", "seconds", "cpu s", "peak KiB",
                "output MiB");
    std::vector<std::string> ratios;
    for (const Size& size : sizes) {
        if (!only.empty() && only != size.name) continue;
        const std::string file = dir + "/daten-" + std::to_string(size.rows) + ".sqlite";
        if (!std::filesystem::exists(file)) ostrel::bench::FillDaten(file, size.rows);
        const std::string connect = ostrel::test::SqliteConnect(file);
        const std::string out = dir + "/out";
        const std::string lastDay = Day(std::time(nullptr) - 86400);

        const Measured csv = RunChild({program, "--connect", connect, "--output", out + ".csv"},
                                      "/dev/null", out + ".csv");
        Print(size.name, "halvane-export csv", csv);
        Print(size.name, "halvane-export json",
              RunChild({program, "--connect", connect, "--format", "json"}, out + ".json"));
        Print(size.name, "csv last day, no index",
              RunChild({program, "--connect", connect, "--from", lastDay, "--to", lastDay},
                       out + ".day.csv"));
        const std::string indexed = dir + "/daten-indexed.sqlite";
        std::filesystem::copy_file(file, indexed,
                                   std::filesystem::copy_options::overwrite_existing);
        {
            ostrel::CDatabase db;
            db.OpenEx(ostrel::test::SqliteConnect(indexed));
            ostrel::CMesuredDataTab::EnsureTimeIndex(db);
        }
        Print(size.name, "csv last day, indexed",
              RunChild({program, "--connect", ostrel::test::SqliteConnect(indexed), "--from",
                        lastDay, "--to", lastDay},
                       out + ".day.csv"));
        std::filesystem::remove(indexed);
        const Measured floor = RunChild(
            {"sqlite3", "-csv", "-header", file, "SELECT " + columns + " FROM Daten ORDER BY ID"},
            out + ".sqlite3.csv");
        Print(size.name, "sqlite3 -csv (floor)", floor);
        if (csv.ok && floor.ok && floor.seconds > 0 && floor.cpuSeconds > 0) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "%-9s halvane-export csv / sqlite3 -csv: wall %.2f, cpu %.2f", size.name,
                          csv.seconds / floor.seconds, csv.cpuSeconds / floor.cpuSeconds);
            ratios.emplace_back(line);
        }
        for (const char* suffix : {".csv", ".json", ".day.csv", ".sqlite3.csv"}) {
            std::filesystem::remove(out + suffix);
        }
        if (!keep) std::filesystem::remove(file);
    }
    for (const std::string& line : ratios) std::printf("%s\n", line.c_str());
    std::printf(
        "seconds: wall time of the child process; cpu s: its user and system time (the figure "
        "to compare on a busy machine); peak: its maximum resident set (wait4); "
        "csv goes to a file through --output (written whole, then renamed), json to standard "
        "output\n");
    if (!keep && ownDir) std::filesystem::remove_all(dir);
    return 0;
}
