// The command line of halvane-export:
//
//   halvane-export [--connect STRING] [--from DATE] [--to DATE]
//                  [--format csv|json] [--output FILE]
//
// A DATE is a local day ("2026-12-01") or a local time ("2026-12-01T06:30",
// seconds optional), from 1970 to 9999-12-31. It names the wall-clock time
// as the table stores it. Both ends are inclusive and cover the whole unit
// given: --from takes its first second, --to its last (a day to 23:59:59, a
// minute to :59), so "--from 2026-12-01 --to 2026-12-01" is that whole day.
// A time that the spring change skips lies between the rows before and
// after the gap: for --from it means the first instant after the gap, for
// --to the last one before it; the autumn change's repeated hour counts
// twice. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/odbc_local_time.h"

namespace ostrel {

enum class ExportFormat { Csv, Json };
enum class RangeEnd { From, To };

struct ExportOptions {
    std::optional<std::string> connect;     // none: the server's measured-value source
    std::optional<odbc::LocalFields> from;  // wall-clock time, inclusive
    std::optional<odbc::LocalFields> to;    // wall-clock time, inclusive
    ExportFormat format = ExportFormat::Csv;
    std::optional<std::string> output;  // none: standard output
    bool help = false;                  // --help or -h: the usage, nothing else
};

// The usage text (German, as the other tools').
extern const char* const kExportUsage;

// The wall-clock second a DATE stands for at the given end of a range;
// nullopt when text is no valid day or time in the forms above.
std::optional<odbc::LocalFields> ParseRangeDate(std::string_view text, RangeEnd end);

// Parses the arguments after the program name; nullopt and error (one line,
// without the program name) on misuse: an unknown option or argument, a
// missing value, a date it cannot read, an unknown format, --from after --to.
std::optional<ExportOptions> ParseExportArgs(int argc, const char* const* argv, std::string& error);

}  // namespace ostrel
