/*
 * Turns the argument list into an ExportOptions, or into one German error line and nullopt at the
 * first misuse. ParseExportArgs walks the arguments in pairs of option and value and hands the
 * dates to ParseRangeDate, which moves one position through the text with Number and Expect and
 * fills in the parts the text leaves out, according to the end of the range. The two ends are
 * compared last, when both are complete to the second. Nothing here converts between local time
 * and UTC.
 */
#include "tools/export/export_options.h"

#include <charconv>
#include <tuple>

#include "platform/odbc_local_time.h"

namespace ostrel {

const char* const kExportUsage =
    "Aufruf: halvane-export [--connect VERBINDUNG] [--from DATUM] [--to DATUM]\n"
    "                       [--format csv|json] [--output DATEI]\n"
    "Schreibt die Zeilen der Messwerttabelle [Daten] in zeitlicher Reihenfolge,\n"
    "als CSV mit Kopfzeile oder als JSON-Zeilen.\n"
    "  --connect VERBINDUNG  ODBC-Verbindung der Messwertdatenbank (Vorgabe: der Wert\n"
    "                        WertDB aus Halvanes Einstellungen, sonst DSN=HALVANE_WERTEDB)\n"
    "  --from DATUM          ab diesem Tag oder dieser Zeit (lokal), einschließlich\n"
    "  --to DATUM            bis zu diesem Tag oder dieser Zeit (lokal), einschließlich\n"
    "                        DATUM: 2026-12-01 (ganzer Tag) oder 2026-12-01T06:30\n"
    "  --format csv|json     Ausgabeformat (Vorgabe: csv)\n"
    "  --output DATEI        in diese Datei schreiben, ganz oder gar nicht\n"
    "                        (Vorgabe: Standardausgabe)\n";

namespace {

// Reads exactly digits decimal digits at text[at...]; advances at.
bool Number(std::string_view text, std::size_t& at, std::size_t digits, int& value) {
    // A failure leaves both at and value as they were, so "2026-12-1" stops at the day: one
    // character is left where two are needed.
    if (at + digits > text.size()) return false;
    // The digits are checked one by one because from_chars alone would take a minus sign and would
    // stop quietly at the first other character. After this loop the conversion cannot fail: the
    // callers ask for four digits at most, so its result needs no check.
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    std::from_chars(text.data() + at, text.data() + at + digits, value);
    at += digits;
    return true;
}

bool Expect(std::string_view text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

// Orders wall-clock times.
auto Key(const odbc::LocalFields& f) {
    // The tuple holds references into f, so it must not outlive f. It compares field by field from
    // the year down: 06:31:00 comes after 06:30:59 because the minute decides before the second is
    // looked at.
    return std::tie(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

}  // namespace

std::optional<odbc::LocalFields> ParseRangeDate(std::string_view text, RangeEnd end) {
    odbc::LocalFields f{};
    std::size_t at = 0;
    // The order of the terms is the grammar: each call starts where the one before it stopped, and
    // the first mismatch ends the chain.
    if (!Number(text, at, 4, f.year) || !Expect(text, at, '-') || !Number(text, at, 2, f.month) ||
        !Expect(text, at, '-') || !Number(text, at, 2, f.day)) {
        return std::nullopt;
    }
    if (f.year < 1970 || !odbc::IsCalendarDate(f.year, f.month, f.day)) return std::nullopt;
    const bool toEnd = end == RangeEnd::To;
    if (at == text.size()) {
        // A whole day.
        f.hour = toEnd ? 23 : 0;
        f.minute = f.second = toEnd ? 59 : 0;
        return f;
    }
    if (!Expect(text, at, 'T') || !Number(text, at, 2, f.hour) || !Expect(text, at, ':') ||
        !Number(text, at, 2, f.minute)) {
        return std::nullopt;
    }
    // The default second stands unless the text goes on with ":SS", which overwrites it.
    // "2026-12-01T06:30" thus becomes 06:30:00 for From and 06:30:59 for To, while "06:30:15"
    // gives second 15 for both.
    f.second = toEnd ? 59 : 0;
    if (at < text.size() && (!Expect(text, at, ':') || !Number(text, at, 2, f.second))) {
        return std::nullopt;
    }
    // Text left over, such as the "Z" of "06:30Z", is refused here or by the Expect before it. Two
    // digits can still say 24 or 60, so the ranges are checked as well.
    if (at != text.size() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    return f;
}

std::optional<ExportOptions> ParseExportArgs(int argc, const char* const* argv,
                                             std::string& error) {
    ExportOptions options;
    // An option given twice keeps its last value. Reading goes on after --help, so a later misuse
    // is still reported as an error.
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        // Tested before the value is looked for, so a lone "--bogus" is called unknown rather than
        // short of a value.
        const bool known = arg == "--connect" || arg == "--from" || arg == "--to" ||
                           arg == "--format" || arg == "--output";
        if (!known) {
            error = arg.starts_with("-") ? "unbekannte Option: " + std::string(arg)
                                         : "unerwartetes Argument: " + std::string(arg);
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            error = std::string(arg) + " braucht einen Wert";
            return std::nullopt;
        }
        // The next argument is the value whatever it looks like: "--from --to" tries to read
        // "--to" as a date and fails there.
        const std::string value = argv[++i];
        if (arg == "--connect") {
            options.connect = value;
        } else if (arg == "--output") {
            if (value.empty()) {
                error = "--output braucht einen Dateinamen";
                return std::nullopt;
            }
            options.output = value;
        } else if (arg == "--format") {
            if (value == "csv") {
                options.format = ExportFormat::Csv;
            } else if (value == "json") {
                options.format = ExportFormat::Json;
            } else {
                error = "unbekanntes Format: „" + value + "“ (csv oder json)";
                return std::nullopt;
            }
        } else {
            // Only --from and --to are left at this point, so whatever is not --from is --to.
            const RangeEnd end = arg == "--from" ? RangeEnd::From : RangeEnd::To;
            const std::optional<odbc::LocalFields> instant = ParseRangeDate(value, end);
            if (!instant) {
                error = "ungültiges Datum für " + std::string(arg) + ": „" + value +
                        "“ (erwartet JJJJ-MM-TT oder JJJJ-MM-TTTHH:MM)";
                return std::nullopt;
            }
            (end == RangeEnd::From ? options.from : options.to) = instant;
        }
    }
    // The same day for both passes, since it has grown to 00:00:00 and 23:59:59. An open end is
    // never compared.
    if (options.from && options.to && Key(*options.from) > Key(*options.to)) {
        error = "--from liegt nach --to";
        return std::nullopt;
    }
    return options;
}

}  // namespace ostrel
