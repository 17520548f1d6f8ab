/*
 * Runs the whole export and turns its outcome into an exit code: 0 for success or help, 1 for a
 * failure, 2 for misuse. RunExport parses the arguments, finds the connect string and calls
 * Export, which copies the rows block by block from a CBulkReader into an ExportOutput. Failures
 * inside Export travel as exceptions to RunExport, which words them for the user. Messages and
 * progress go to standard error, so that standard output carries only the data or the usage.
 */
#include "tools/export/export_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/connect_string.h"
#include "platform/database.h"
#include "platform/registry.h"
#include "tools/export/export_options.h"
#include "tools/export/export_output.h"
#include "tools/export/export_rows.h"

namespace ostrel {
namespace {

constexpr const char* kDefaultConnect = "DSN=HALVANE_WERTEDB";

// Shows "<rows> Zeilen (<percent> %)" on a terminal, at most five times a second.
class Progress {
public:
    explicit Progress(long total) : m_total(total) {}
    // Takes the rows of one block, not a running total. The count is always added, even when the
    // display is skipped.
    void Rows(long rows) {
        m_rows += rows;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_shown < std::chrono::milliseconds(200)) return;
        m_shown = now;
        Show();
    }
    void Done() {
        Show();
        std::fputc('\n', stderr);
    }

private:
    void Show() const {
        // An empty table counts as 100 %, which also avoids dividing by zero. 250 of 1000 rows
        // give 25; should more rows arrive than were counted, the display stays at 100.
        const long percent = m_total > 0 ? m_rows * 100 / m_total : 100;
        std::fprintf(stderr, "\rhalvane-export: %ld Zeilen (%ld %%)", m_rows,
                     percent > 100 ? 100 : percent);
        std::fflush(stderr);
    }

    long m_total;
    long m_rows = 0;
    // Starts at the clock's epoch, so the first block is normally shown at once.
    std::chrono::steady_clock::time_point m_shown{};
};

// An exception on the way destroys output without Commit, so a target file stays as it was; blocks
// already sent to standard output remain there.
void Export(const ExportOptions& options, const std::string& connect) {
    // The output first: a folder that cannot take the file is reported
    // before the database is asked for anything.
    ExportOutput output = options.output ? ExportOutput(*options.output) : ExportOutput();
    CDatabase db;
    db.OpenEx(connect, CDatabase::openReadOnly);
    CBulkReader rows(db, kExportTable, ExportColumns());
    rows.SetLocalDateRange(kExportTimeColumn, options.from, options.to);
    rows.Open();
    std::optional<Progress> progress;
    // The rows are counted only when someone can see the progress; with standard error redirected,
    // progress stays empty.
    if (isatty(STDERR_FILENO)) progress.emplace(rows.Count());
    // One object for all rows, outside the loop, as AppendRow takes it by non-const reference.
    StoredTimeText time;
    AppendHeader(options.format, output.Buffer());
    while (rows.Next()) {
        for (std::size_t r = 0; r < rows.Rows(); ++r) {
            AppendRow(options.format, rows, r, time, output.Buffer());
        }
        output.Write();
        if (progress) progress->Rows(static_cast<long>(rows.Rows()));
    }
    // Commit comes before the last progress line, so a failing final write is not preceded by a
    // finished display.
    output.Commit();
    if (progress) progress->Done();
}

}  // namespace

namespace {

// What a database error means to the user, as far as the driver tells,
// naming the (masked) connect string.
std::string WhatFailed(const CDBException& e, const std::string& connect) {
    const std::string& state = e.m_strStateNativeOrigin;
    // SQLite's SQLITE_CANTOPEN: the file is missing (it is never created
    // here) or cannot be opened.
    if (state.find("Native:14,") != std::string::npos &&
        state.find("[SQLite]") != std::string::npos) {
        return "Datenbankdatei von „" + connect + "“ fehlt oder ist nicht lesbar";
    }
    // Three ways to say that the table is missing: PostgreSQL's state 42P01, ODBC's 42S02 and
    // SQLite's own message. Each rfind from position 0 tests for the beginning of the text only.
    if (state.rfind("State:42P01,", 0) == 0 || state.rfind("State:42S02,", 0) == 0 ||
        e.m_strError.rfind("no such table:", 0) == 0) {
        return "Tabelle [Daten] fehlt in „" + connect + "“";
    }
    return "Datenbankfehler bei „" + connect + "“";
}

}  // namespace

std::optional<std::string> ServerMeasuredValueConnect(std::string& error) {
    std::string value;
    // Only a setting that is absent leads to the default. If the settings cannot be read, the call
    // fails instead, since falling back could export a different database than the server's.
    switch (RegPeek("Software\\Ostrel\\Halvane", "WertDB", nullptr, value)) {
        case RegStatus::Success:
            break;
        case RegStatus::NotFound:
            return kDefaultConnect;
        default:
            error = "die Einstellungsdatei " + RegistryFilePath() +
                    " kann nicht gelesen werden; --connect VERBINDUNG nennt die "
                    "Messwertdatenbank";
            return std::nullopt;
    }
    // Halvane reads at most 254 bytes and stops at the first zero byte.
    value.resize(std::min<std::size_t>(value.size(), 254));
    // Without a zero byte find gives npos and substr keeps everything. A value of 300 bytes is
    // thus cut to 254, and "DSN=X" followed by a zero byte and more text becomes "DSN=X".
    return value.substr(0, value.find('\0'));
}

int RunExport(int argc, const char* const* argv) {
    std::string error;
    // Skips the program name; with an argc of 0 there is none, and the parser gets an empty list.
    const std::optional<ExportOptions> options =
        ParseExportArgs(argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0), error);
    if (!options) {
        std::fprintf(stderr, "halvane-export: %s\n%s", error.c_str(), kExportUsage);
        return 2;
    }
    if (options->help) {
        std::fputs(kExportUsage, stdout);
        return 0;
    }
    std::optional<std::string> connect = options->connect;
    // The settings are read only when --connect was not given, so an unreadable settings file does
    // not stop a call that names its database.
    if (!connect) connect = ServerMeasuredValueConnect(error);
    if (!connect) {
        std::fprintf(stderr, "halvane-export: %s\n", error.c_str());
        return 1;
    }
    // The handler for system_error must stand before the one for std::exception, its base class,
    // which would otherwise take write errors too. The connect string is masked before it enters a
    // message because it may hold a password.
    try {
        Export(*options, *connect);
        return 0;
    } catch (const CDBException& e) {
        std::fprintf(stderr, "halvane-export: %s: %s (%s)\n",
                     WhatFailed(e, MaskConnectStringSecrets(*connect)).c_str(),
                     e.m_strError.c_str(), e.m_strStateNativeOrigin.c_str());
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "halvane-export: kann nicht schreiben: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halvane-export: %s\n", e.what());
    }
    return 1;
}

}  // namespace ostrel
