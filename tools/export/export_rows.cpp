/*
 * Builds the text of the rows straight from the reader's current block, appending to the caller's
 * buffer. One pair of tables, names and kinds, drives everything: ExportColumns asks the database
 * for these columns, and AppendHeader and AppendRow write them in the same order. The time is
 * column 0 of the reader and is handled apart from the values, which therefore sit one place
 * higher there than in the tables.
 */
#include "tools/export/export_rows.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace ostrel {
namespace {

// The column names in the table's order, after [Timestamp].
constexpr const char* kTimeColumn = "Timestamp";
// These names serve as CSV header, as JSON keys and, in brackets, as the columns of the query.
// They are written without escaping, so a name with a quote or a comma would break the output.
constexpr const char* kValueColumns[] = {"Windrichtung", "Windschwankung", "Windsgeschwindigkeit",
                                         "Temperatur",   "Luftdruck",      "Luftfeuchtigkeit",
                                         "Niederschlag"};

// A finite float as its shortest round-trip text; otherwise the empty field
// (CSV) or null (JSON).
void AppendFloat(float value, ExportFormat format, std::string& out) {
    // JSON has no notation for NaN or infinity, so they become null; in CSV nothing is appended
    // and the field stays empty.
    if (!std::isfinite(value)) {
        if (format == ExportFormat::Json) out += "null";
        return;
    }
    // Without a precision to_chars picks the shortest text for a float, 0.1 and not 0.10000000149.
    // That is far below 32 characters even with sign and exponent, so ec is not looked at.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

void AppendInt(std::int64_t value, std::string& out) {
    // The longest 64-bit number has 20 characters with its sign, so 24 are enough.
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

// The kind of each column of kValueColumns.
constexpr FieldKind kValueKinds[] = {FieldKind::Single, FieldKind::Byte,   FieldKind::Single,
                                     FieldKind::Single, FieldKind::Single, FieldKind::Single,
                                     FieldKind::Int};
// Catches a column added to one table only; a wrong order it cannot notice.
static_assert(std::size(kValueKinds) == std::size(kValueColumns));

// The value of column (an index into kValueColumns) of row r; the reader's
// column is one after it (the time comes first).
void AppendValue(std::size_t column, const CBulkReader& rows, std::size_t r, ExportFormat format,
                 std::string& out) {
    // NULL is asked for first, before a value is fetched. For column 0, Windrichtung, the reader's
    // index is 1.
    if (rows.IsNull(column + 1, r)) {
        // A missing value.
        if (format == ExportFormat::Json) out += "null";
        return;
    }
    // Byte and Int columns are both read through Int; only Single needs the float path.
    if (kValueKinds[column] == FieldKind::Single) {
        AppendFloat(rows.Single(column + 1, r), format, out);
    } else {
        AppendInt(rows.Int(column + 1, r), out);
    }
}

void AppendTime(const CBulkReader& rows, std::size_t r, StoredTimeText& time, std::string& out) {
    if (rows.IsNull(0, r)) {
        StoredTimeText::AppendNull(out);
    } else {
        time.Append(rows.Date(0, r), out);
    }
}

}  // namespace

void AppendHeader(ExportFormat format, std::string& out) {
    if (format != ExportFormat::Csv) return;
    out += kTimeColumn;
    for (const char* column : kValueColumns) {
        out += ',';
        out += column;
    }
    out += '\n';
}

// The order of this list fixes the indexes that AppendRow uses later: the time must stay first and
// the values must follow in table order.
std::vector<CBulkReader::Column> ExportColumns() {
    std::vector<CBulkReader::Column> columns{{FieldKind::Date, kExportTimeColumn}};
    for (std::size_t i = 0; i < std::size(kValueColumns); ++i) {
        columns.push_back({kValueKinds[i], std::string("[") + kValueColumns[i] + "]"});
    }
    return columns;
}

void AppendRow(ExportFormat format, const CBulkReader& rows, std::size_t r, StoredTimeText& time,
               std::string& out) {
    if (format == ExportFormat::Csv) {
        AppendTime(rows, r, time, out);
        for (std::size_t column = 0; column < std::size(kValueColumns); ++column) {
            out += ',';
            AppendValue(column, rows, r, format, out);
        }
        out += '\n';
        return;
    }
    // A row comes out like {"Timestamp":"2026-12-01T06:30:00","Windrichtung":270, and so on. The
    // time stands in quotes, the values do not, so that they stay numbers or null.
    out += "{\"";
    out += kTimeColumn;
    out += "\":\"";
    AppendTime(rows, r, time, out);
    out += '"';
    for (std::size_t column = 0; column < std::size(kValueColumns); ++column) {
        out += ",\"";
        out += kValueColumns[column];
        out += "\":";
        AppendValue(column, rows, r, format, out);
    }
    out += "}\n";
}

}  // namespace ostrel
