// halvane-export: writes the rows of [Daten] of the measured-value database,
// in the order they were stored (which is their time order), as CSV or JSON
// lines (export_rows.h), restricted to a range of local times
// (export_options.h) through the date range that the record sets use: the
// bounds travel as bound parameters. The rows are read in blocks of binary
// values (CBulkReader), statement by statement, so memory stays flat
// whatever the range.
//
// It only reads: the database is opened read-only (no table, column or
// SQLite file is created; a missing one is an error), and the settings file
// is read as it is, never moved, written or repaired.
//
// The connect string is --connect, or else the server's measured-value data
// source: the value WertDB of HKEY_CURRENT_USER\Software\Ostrel\Halvane in
// the settings file; when the file or the value is missing, Halvane's
// default "DSN=HALVANE_WERTEDB". A settings file that cannot be read is an
// error (exit status 1) unless --connect is given.
//
// With a terminal on standard error it shows its progress there (rows and
// percent); otherwise it prints nothing but errors. Messages that show a
// connect string show its password as ***. Exit status: 0 done, 1 a database
// error (with the driver's text) or an output that cannot be written, 2 bad
// input (with the usage). An output file is written whole or not at all;
// standard output receives what was read until a failure.
#pragma once

#include <optional>
#include <string>

namespace ostrel {

// Halvane's measured-value connect string as described above; nullopt and
// error (one line) when the settings file cannot be read.
std::optional<std::string> ServerMeasuredValueConnect(std::string& error);

// The whole program; returns the exit status.
int RunExport(int argc, const char* const* argv);

}  // namespace ostrel
