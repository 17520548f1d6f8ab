// The text of exported rows of [Daten]: CSV with a header line, or JSON lines
// (one object per row). The time comes first as the local wall-clock time the
// table stores, in ISO 8601 without an offset ("2026-12-01T06:30:00"); then
// the seven values under their column names, in the table's order. Numbers
// are written locale-independently with "." as decimal point; a float comes
// out as the shortest text that reads back as the same float, a value that
// is not a finite number as an empty CSV field or JSON null. CSV lines end in
// "\n"; no field needs quoting.
//
// Appends to a caller's buffer; pure functions apart from the local time
// zone; thread-safe.
#pragma once

#include <string>

#include "server/measurement/mesured_data_tab.h"
#include "tools/export/export_options.h"

namespace ostrel {

// The CSV header line, or nothing for JSON lines.
void AppendHeader(ExportFormat format, std::string& out);
// The current row of set as one line.
void AppendRow(ExportFormat format, const CMesuredDataTab& set, std::string& out);

}  // namespace ostrel
