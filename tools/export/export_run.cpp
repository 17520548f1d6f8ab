#include "tools/export/export_run.h"

#include <unistd.h>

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
#include "server/measurement/mesured_data_tab.h"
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
    void Row() {
        if (++m_rows % 4096 != 0) return;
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
        const long percent = m_total > 0 ? m_rows * 100 / m_total : 100;
        std::fprintf(stderr, "\rhalvane-export: %ld Zeilen (%ld %%)", m_rows,
                     percent > 100 ? 100 : percent);
        std::fflush(stderr);
    }

    long m_total;
    long m_rows = 0;
    std::chrono::steady_clock::time_point m_shown{};
};

void Export(const ExportOptions& options, const std::string& connect) {
    // The output first: a folder that cannot take the file is reported
    // before the database is asked for anything.
    ExportOutput output = options.output ? ExportOutput(*options.output) : ExportOutput();
    CDatabase db;
    db.OpenEx(connect);
    CMesuredDataTab set(&db);
    set.SetDateRange("[Timestamp]", options.from, options.to);
    set.Open();
    std::optional<Progress> progress;
    if (isatty(STDERR_FILENO)) progress.emplace(set.GetRecordCount());
    AppendHeader(options.format, output.Buffer());
    for (set.MoveFirst(); !set.IsEOF(); set.MoveNext()) {
        AppendRow(options.format, set, output.Buffer());
        output.Write();
        if (progress) progress->Row();
    }
    output.Commit();
    if (progress) progress->Done();
}

}  // namespace

std::string ServerMeasuredValueConnect() {
    RegistryKey program;
    if (RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\Halvane", program) !=
        RegStatus::Success) {
        return kDefaultConnect;
    }
    // Halvane reads at most 254 bytes and stops at the first zero byte.
    char text[255];
    std::uint32_t size = sizeof text;
    if (RegQuery(program, "WertDB", nullptr, text, &size) != RegStatus::Success) {
        return kDefaultConnect;
    }
    std::size_t length = 0;
    while (length < size && text[length] != '\0') ++length;
    return std::string(text, length);
}

int RunExport(int argc, const char* const* argv) {
    std::string error;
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
    const std::string connect = options->connect ? *options->connect : ServerMeasuredValueConnect();
    try {
        Export(*options, connect);
        return 0;
    } catch (const CDBException& e) {
        std::fprintf(stderr, "halvane-export: Datenbankfehler bei „%s“: %s (%s)\n",
                     MaskConnectStringSecrets(connect).c_str(), e.m_strError.c_str(),
                     e.m_strStateNativeOrigin.c_str());
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "halvane-export: kann nicht schreiben: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halvane-export: %s\n", e.what());
    }
    return 1;
}

}  // namespace ostrel
