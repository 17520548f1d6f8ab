// WarningsLogModel: the warnings log as a read-only table model for a view,
// four columns ("", "Time", "User", "Message"), one row per entry in the
// order received. The texts of a row are made only when the view asks for
// them, so a log of hundreds of thousands of entries costs one copy of the
// entries and nothing per cell. The model owns its entries. UI thread only.
#pragma once

#include <QAbstractTableModel>
#include <string>
#include <vector>

#include "common/records.h"

namespace ostrel::client {

// "Achtung Sturm!!" for 2, "Achtung Glatteis!!" for 1, "Unbekannte Warnung" otherwise.
std::string WarningTypeText(std::int16_t type);

class WarningsLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { IconColumn, TimeColumn, UserColumn, MessageColumn, kColumns };

    explicit WarningsLogModel(QObject* parent = nullptr);

    // Appends a copy of each entry, in order.
    void Append(const std::vector<CWarnungData>& warnings);
    // Appends the entries, in order, taking them over.
    void Append(std::vector<CWarnungData>&& warnings);
    const std::vector<CWarnungData>& Warnings() const { return m_warnings; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display texts, left-aligned.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<CWarnungData> m_warnings;
};

}  // namespace ostrel::client
