#include "tools/export/export_rows.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <iterator>

#include "platform/time_text.h"

namespace ostrel {
namespace {

// The column names in the table's order, after [Timestamp].
constexpr const char* kTimeColumn = "Timestamp";
constexpr const char* kValueColumns[] = {"Windrichtung", "Windschwankung", "Windsgeschwindigkeit",
                                         "Temperatur",   "Luftdruck",      "Luftfeuchtigkeit",
                                         "Niederschlag"};

// A finite float as its shortest round-trip text; otherwise the empty field
// (CSV) or null (JSON).
void AppendFloat(float value, ExportFormat format, std::string& out) {
    if (!std::isfinite(value)) {
        if (format == ExportFormat::Json) out += "null";
        return;
    }
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

void AppendInt(std::int64_t value, std::string& out) {
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

// The value of column (an index into kValueColumns) of the current row.
void AppendValue(std::size_t column, const CMesuredDataTab& set, ExportFormat format,
                 std::string& out) {
    switch (column) {
        case 0:
            return AppendFloat(set.m_Windrichtung, format, out);
        case 1:
            return AppendInt(set.m_Windschwankung, out);
        case 2:
            return AppendFloat(set.m_Windsgeschwindigkeit, format, out);
        case 3:
            return AppendFloat(set.m_Temperatur, format, out);
        case 4:
            return AppendFloat(set.m_Luftdruck, format, out);
        case 5:
            return AppendFloat(set.m_Luftfeuchtigkeit, format, out);
        default:
            return AppendInt(set.m_Niederschlag, out);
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

void AppendRow(ExportFormat format, const CMesuredDataTab& set, std::string& out) {
    if (format == ExportFormat::Csv) {
        AppendIsoLocalTime(static_cast<std::time_t>(set.m_Timestamp), false, out);
        for (std::size_t column = 0; column < std::size(kValueColumns); ++column) {
            out += ',';
            AppendValue(column, set, format, out);
        }
        out += '\n';
        return;
    }
    out += "{\"";
    out += kTimeColumn;
    out += "\":\"";
    AppendIsoLocalTime(static_cast<std::time_t>(set.m_Timestamp), false, out);
    out += '"';
    for (std::size_t column = 0; column < std::size(kValueColumns); ++column) {
        out += ",\"";
        out += kValueColumns[column];
        out += "\":";
        AppendValue(column, set, format, out);
    }
    out += "}\n";
}

}  // namespace ostrel
