// The command line of halvane-export:
//
//   halvane-export [--connect STRING] [--from DATE] [--to DATE]
//                  [--format csv|json] [--output FILE]
//
// A DATE is a local day ("2026-12-01") or a local time ("2026-12-01T06:30",
// seconds optional). Both ends are inclusive and cover the whole unit given:
// --from takes its first second, --to its last (a day to 23:59:59, a minute
// to :59), so "--from 2026-12-01 --to 2026-12-01" is that whole day. Times
// are turned into seconds since 1970 as the record sets turn stored local
// times (mktime rules: a time that a daylight-saving change skips moves
// forward). Pure functions apart from the local time zone; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

enum class ExportFormat { Csv, Json };
enum class RangeEnd { From, To };

struct ExportOptions {
    std::optional<std::string> connect;  // none: the server's measured-value source
    std::optional<std::int64_t> from;    // seconds since 1970, inclusive
    std::optional<std::int64_t> to;      // seconds since 1970, inclusive
    ExportFormat format = ExportFormat::Csv;
    std::optional<std::string> output;  // none: standard output
    bool help = false;                  // --help or -h: the usage, nothing else
};

// The usage text (German, as the other tools').
extern const char* const kExportUsage;

// The instant a DATE stands for at the given end of a range; nullopt when
// text is no valid day or time in the forms above.
std::optional<std::int64_t> ParseRangeDate(std::string_view text, RangeEnd end);

// Parses the arguments after the program name; nullopt and error (one line,
// without the program name) on misuse: an unknown option or argument, a
// missing value, a date it cannot read, an unknown format, --from after --to.
std::optional<ExportOptions> ParseExportArgs(int argc, const char* const* argv, std::string& error);

}  // namespace ostrel
