// CWarningsProtocolDlg: shows the warnings log that the server sent, one row
// per entry in the order received, in the table list1012 with the columns
// "", "Time", "User" and "Message" (30/125/125/220 pixels). The dialog owns
// a copy of the entries. Its button, Enter and Escape close it.
// UI thread only.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "common/records.h"

class QTableWidget;

namespace ostrel::client {

// "Achtung Sturm!!" for 2, "Achtung Glatteis!!" for 1, "Unbekannte Warnung" otherwise.
std::string WarningTypeText(std::int16_t type);

class CWarningsProtocolDlg : public QDialog {
    Q_OBJECT
public:
    explicit CWarningsProtocolDlg(QWidget* parent = nullptr);

    // Appends a copy of each entry, in order, to the dialog's list and table.
    void SetWarnings(const std::vector<CWarnungData>& warnings);
    const std::vector<CWarnungData>& GetWarnings() const { return m_warnings; }

private:
    void AddRow(const CWarnungData& warning);

    QTableWidget* m_list;
    std::vector<CWarnungData> m_warnings;
};

}  // namespace ostrel::client
