// CWarningsProtocolDlg: shows the warnings log that the server sent, one row
// per entry in the order received, in the table view list1012 with the
// columns "", "Time", "User" and "Message" (30/125/125/220 pixels), drawn
// from a WarningsLogModel (texts are made only for the rows in sight, so a
// log of any size the wire carries opens at once). Its caption is
// "Warnungs-Protokoll", or, when the server said that it sent only the
// newest part of its log (SetCut), "Warnungs-Protokoll (gekürzt: die
// neuesten <n> von <m> Einträgen)". Its button, Enter and Escape close it.
// The dialog owns its model and the model a copy of the entries.
// UI thread only.
#pragma once

#include <QDialog>
#include <vector>

#include "client/warnings_log_model.h"
#include "common/net_message.h"
#include "common/records.h"

class QTableView;

namespace ostrel::client {

class CWarningsProtocolDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Warnungs-Protokoll";

    explicit CWarningsProtocolDlg(QWidget* parent = nullptr);

    // Appends a copy of each entry, in order, to the dialog's list.
    void SetWarnings(const std::vector<CWarnungData>& warnings);
    // The same, taking the entries over instead of copying them.
    void SetWarnings(std::vector<CWarnungData>&& warnings);
    const std::vector<CWarnungData>& GetWarnings() const { return m_model->Warnings(); }
    // The log holds only the newest counts.sent of counts.total entries.
    void SetCut(const WarningsCutCounts& counts);

private:
    WarningsLogModel* m_model;  // owned as a child
    QTableView* m_list;         // owned through the layout
};

}  // namespace ostrel::client
