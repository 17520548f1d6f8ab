// The text of exported rows of [Daten]: CSV with a header line, or JSON lines
// (one object per row). The time comes first as the local wall-clock time the
// table stores, in ISO 8601 without an offset ("2026-12-01T06:30:00"); then
// the seven values under their column names, in the table's order. Numbers
// are written locale-independently with "." as decimal point; a float comes
// out as the shortest text that reads back as the same float, a value that
// is not a finite number, and a NULL (a missing value) of any column, as an
// empty CSV field or JSON null. CSV lines end in
// "\n"; no field needs quoting.
//
// The rows come from a CBulkReader over ExportColumns(); the time's text is
// StoredTimeText's. Appends to a caller's buffer; locale-free; thread-safe
// apart from the objects passed in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/database_bulk_reader.h"
#include "tools/export/export_options.h"
#include "tools/export/stored_time_text.h"

namespace ostrel {

// The table and the columns the export reads, in the table's order.
inline constexpr const char* kExportTable = "[Daten]";
inline constexpr const char* kExportTimeColumn = "[Timestamp]";
std::vector<CBulkReader::Column> ExportColumns();

// The CSV header line, or nothing for JSON lines.
void AppendHeader(ExportFormat format, std::string& out);
// Row r of the reader's block as one line.
void AppendRow(ExportFormat format, const CBulkReader& rows, std::size_t r, StoredTimeText& time,
               std::string& out);

}  // namespace ostrel
