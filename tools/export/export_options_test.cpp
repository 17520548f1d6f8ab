/*
 * Checks the parser of the command line on its own, without a database or an output. Tables of
 * texts go through ParseRangeDate for both ends of a range and through ParseExportArgs, whose
 * error lines are compared word for word, so a changed message must be changed here too. The last
 * test looks at the values that arrive in ExportOptions and at the defaults of an empty command
 * line.
 */
#include "tools/export/export_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/scoped_time_zone.h"

namespace ostrel {
namespace {

// Puts all six fields into one string, so that a single comparison covers them and a failure shows
// the whole time.
std::string Text(const odbc::LocalFields& f) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day,
                  f.hour, f.minute, f.second);
    return text;
}

// A DATE names wall-clock seconds, whatever the zone's changes: the spring
// gap and the repeated autumn hour are the table's matter (see the run's
// tests), not the parser's.
TEST(ExportRangeDate, EachFormCoversItsWholeUnit) {
    struct Case {
        const char* text;
        const char* from;  // the first second
        const char* to;    // the last second
    };
    // Each form appears once plainly; the rest are edges: a leap day, a time inside Berlin's
    // spring gap, which must come back unshifted, and the first and last day of the accepted
    // years. With the second given, both ends are the same second.
    const Case cases[] = {
        {"2026-12-01", "2026-12-01 00:00:00", "2026-12-01 23:59:59"},
        {"2026-12-01T06:30", "2026-12-01 06:30:00", "2026-12-01 06:30:59"},
        {"2026-12-01T06:30:15", "2026-12-01 06:30:15", "2026-12-01 06:30:15"},
        {"2028-02-29", "2028-02-29 00:00:00", "2028-02-29 23:59:59"},
        {"2026-03-29T02:30", "2026-03-29 02:30:00", "2026-03-29 02:30:59"},
        {"1970-01-01", "1970-01-01 00:00:00", "1970-01-01 23:59:59"},
        {"9999-12-31", "9999-12-31 00:00:00", "9999-12-31 23:59:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto from = ParseRangeDate(c.text, RangeEnd::From);
        const auto to = ParseRangeDate(c.text, RangeEnd::To);
        // Must be an ASSERT: the lines below dereference both results.
        ASSERT_TRUE(from && to);
        EXPECT_EQ(Text(*from), c.from);
        EXPECT_EQ(Text(*to), c.to);
    }
}

TEST(ExportRangeDate, RefusesWhatItCannotRead) {
    // The texts fail at different stages: too short or wrongly separated, no such calendar day
    // (2026 is no leap year), hour, minute or second out of range, something after the end, and a
    // year before 1970. "+026" and the full-width digits show that only the ASCII characters 0 to
    // 9 count as digits.
    for (const char* text : {"",
                             "2026",
                             "2026-12",
                             "2026-12-1",
                             "26-12-01",
                             "01.12.2026",
                             "2026-13-01",
                             "2026-00-10",
                             "2026-02-29",
                             "2026-04-31",
                             "2026-12-00",
                             "2026-12-01T",
                             "2026-12-01T6:30",
                             "2026-12-01T24:00",
                             "2026-12-01T23:60",
                             "2026-12-01T06:30:60",
                             "2026-12-01 06:30",
                             "2026-12-01T06:30Z",
                             "2026-12-01T06:30+01:00",
                             "2026-12-01x",
                             "1969-12-31",
                             "+026-12-01",
                             "２０２６-12-01"}) {
        // Both ends are tried because the end must only choose the filled-in seconds, never
        // whether a text is valid.
        EXPECT_FALSE(ParseRangeDate(text, RangeEnd::From)) << text;
        EXPECT_FALSE(ParseRangeDate(text, RangeEnd::To)) << text;
    }
}

// The expected error also decides the expected outcome: an empty one demands a result, any other
// demands nullopt.
struct ArgsCase {
    std::vector<const char*> args;
    std::string error;  // "" = accepted
};

TEST(ExportArgs, AcceptsTheOptionsAndRefusesMisuse) {
    // In this zone the clocks go from 02:00 to 03:00 on 2026-03-29, so 02:30 does not exist that
    // day. The cases below still expect it to be accepted and to sort before 03:10.
    test::ScopedTimeZone zone("Europe/Berlin");
    const ArgsCase cases[] = {
        {{}, ""},
        {{"--from", "2026-12-01", "--to", "2026-12-01"}, ""},
        {{"--from", "2026-12-01T06:30", "--to", "2026-12-01T06:30"}, ""},
        {{"--format", "json", "--output", "x.json", "--connect", "DSN=X"}, ""},
        {{"--bogus"}, "unbekannte Option: --bogus"},
        {{"-f", "csv"}, "unbekannte Option: -f"},
        {{"extra"}, "unerwartetes Argument: extra"},
        {{"--from"}, "--from braucht einen Wert"},
        {{"--connect"}, "--connect braucht einen Wert"},
        {{"--output", ""}, "--output braucht einen Dateinamen"},
        {{"--format", "xml"}, "unbekanntes Format: „xml“ (csv oder json)"},
        {{"--format", "CSV"}, "unbekanntes Format: „CSV“ (csv oder json)"},
        {{"--to", "2026-12-32"},
         "ungültiges Datum für --to: „2026-12-32“ (erwartet JJJJ-MM-TT oder JJJJ-MM-TTTHH:MM)"},
        {{"--from", "2026-12-02", "--to", "2026-12-01"}, "--from liegt nach --to"},
        {{"--from", "2026-12-01T06:31", "--to", "2026-12-01T06:30"}, "--from liegt nach --to"},
        // Inside the hour that the spring change skips: wall-clock order.
        {{"--from", "2026-03-29T02:30", "--to", "2026-03-29T03:10"}, ""},
        {{"--from", "2026-03-29T03:10", "--to", "2026-03-29T02:30"}, "--from liegt nach --to"},
        {{"--to", "9999-12-31"}, ""},
    };
    // The arguments are joined only to name the case in a failure message.
    for (const ArgsCase& c : cases) {
        std::string joined;
        for (const char* arg : c.args) joined += std::string(arg) + " ";
        SCOPED_TRACE(joined);
        std::string error;
        // For the case without arguments the count is 0, and the parser then reads nothing through
        // the pointer.
        const auto options = ParseExportArgs(static_cast<int>(c.args.size()), c.args.data(), error);
        EXPECT_EQ(options.has_value(), c.error.empty());
        // Also proves that success leaves the error empty, as it starts fresh for each case.
        EXPECT_EQ(error, c.error);
    }
}

TEST(ExportArgs, KeepsWhatWasGiven) {
    test::ScopedTimeZone zone("Europe/Berlin");
    const char* args[] = {"--connect", "DSN=X;PWD=y", "--from",   "2026-12-01",
                          "--format",  "json",        "--output", "out.json"};
    std::string error;
    // The 8 is the number of strings in args, four options with their values; it must grow with
    // the array.
    const auto options = ParseExportArgs(8, args, error);
    ASSERT_TRUE(options) << error;
    // The connect string has to arrive whole, with its semicolon and equals signs, as the parser
    // does not look into it.
    EXPECT_EQ(options->connect, "DSN=X;PWD=y");
    EXPECT_EQ(options->from, ParseRangeDate("2026-12-01", RangeEnd::From));
    EXPECT_FALSE(options->to);
    EXPECT_EQ(options->format, ExportFormat::Json);
    EXPECT_EQ(options->output, "out.json");
    EXPECT_FALSE(options->help);

    // A null argv is allowed with a count of 0, as the loop never touches it.
    const auto defaults = ParseExportArgs(0, nullptr, error);
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->connect || defaults->from || defaults->to || defaults->output);
    EXPECT_EQ(defaults->format, ExportFormat::Csv);
}

}  // namespace
}  // namespace ostrel
