// halvane-export: writes the rows of [Daten] of the measured-value database,
// in the order they were stored (which is their time order), as CSV or JSON
// lines (export_rows.h), restricted to a range of local times
// (export_options.h) through the record set's date range: the bounds travel
// as bound parameters, and the rows are read page by page, so memory stays
// flat whatever the range.
//
// The connect string is --connect, or else the server's measured-value data
// source: the value WertDB of HKEY_CURRENT_USER\Software\Ostrel\Halvane in
// the settings file, read without writing anything; when that value cannot
// be read, Halvane's default "DSN=HALVANE_WERTEDB".
//
// With a terminal on standard error it shows its progress there (rows and
// percent); otherwise it prints nothing but errors. Messages that show a
// connect string show its password as ***. Exit status: 0 done, 1 a database
// error (with the driver's text) or an output that cannot be written, 2 bad
// input (with the usage). An output file is written whole or not at all;
// standard output receives what was read until a failure.
#pragma once

#include <string>

namespace ostrel {

// Halvane's measured-value connect string as described above.
std::string ServerMeasuredValueConnect();

// The whole program; returns the exit status.
int RunExport(int argc, const char* const* argv);

}  // namespace ostrel
