/*
 * Keeps the received warnings in one vector and serves them to a view as table cells. Both Append
 * overloads announce the new rows to the view before the vector changes and close the announcement
 * afterwards. data() then turns a single entry into text on request, using WarningTypeText for the
 * message column.
 */
#include "client/warnings_log_model.h"

#include <limits>

namespace ostrel::client {
namespace {

constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

}  // namespace

std::string WarningTypeText(std::int16_t type) {
    switch (type) {
        case 2:
            return "Achtung Sturm!!";
        case 1:
            return "Achtung Glatteis!!";
        default:
            return "Unbekannte Warnung";
    }
}

WarningsLogModel::WarningsLogModel(QObject* parent) : QAbstractTableModel(parent) {}

void WarningsLogModel::Append(const std::vector<CWarnungData>& warnings) {
    if (warnings.empty()) return;
    // A view holds rows as int; a 1502 never comes near that.
    const std::size_t room = static_cast<std::size_t>(std::numeric_limits<int>::max());
    // Takes only what still fits into an int row count and drops the rest: with 2147483640 rows
    // held and 10 offered, 7 are appended.
    const std::size_t count = std::min(warnings.size(), room - m_warnings.size());
    if (count == 0) return;
    const int first = static_cast<int>(m_warnings.size());
    // The last row is inclusive: 3 new entries after 4 held ones are rows 4 to 6. A count of zero
    // would give a last row before the first, hence the return above.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(count) - 1);
    m_warnings.insert(m_warnings.end(), warnings.begin(),
                      warnings.begin() + static_cast<std::ptrdiff_t>(count));
    endInsertRows();
}

void WarningsLogModel::Append(std::vector<CWarnungData>&& warnings) {
    // The vector can be taken over whole only while the model is empty and the size fits.
    // Otherwise the cast selects the copying overload, which appends and limits.
    if (!m_warnings.empty() ||
        warnings.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        Append(static_cast<const std::vector<CWarnungData>&>(warnings));
        return;
    }
    if (warnings.empty()) return;
    beginInsertRows(QModelIndex(), 0, static_cast<int>(warnings.size()) - 1);
    m_warnings = std::move(warnings);
    endInsertRows();
}

int WarningsLogModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_warnings.size());
}

int WarningsLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant WarningsLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= m_warnings.size()) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(kLeft);
    if (role != Qt::DisplayRole) return {};
    const CWarnungData& warning = m_warnings[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
        case TimeColumn:
            return QString::fromStdString(warning.GetTimestamp());
        case UserColumn:
            return QString::fromStdString(warning.GetUser());
        case MessageColumn:
            return QString::fromStdString(WarningTypeText(warning.GetTyp()));
        // Reached by IconColumn, which has no text.
        default:
            return QString();
    }
}

QVariant WarningsLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns) return {};
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(kLeft);
    if (role != Qt::DisplayRole) return {};
    static const char* const kTitles[kColumns] = {"", "Time", "User", "Message"};
    return QString::fromLatin1(kTitles[section]);
}

}  // namespace ostrel::client
