// CAppSettingsDBsDlg: the form of the three database connect strings (user
// database edit1018, measured-value database edit1019, log database
// edit1020). OK (button1) takes them as typed, empty ones included;
// Abbrechen (button2) discards. The dialog never touches the settings object:
// set before showing, get after OK. The strings are empty until set. UI
// thread only.
#pragma once

#include <QDialog>
#include <string>

#include "server/settings/db_connect_strings.h"

class QLineEdit;

namespace ostrel {

class CAppSettingsDBsDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAppSettingsDBsDlg(QWidget* parent = nullptr);

    void SetDBConnectStrings(const std::string& userDB, const std::string& wertDB,
                             const std::string& logDB);
    // User, measured-value and log database, in that order.
    DBConnectStrings GetDBConnectStrings() const { return m_strings; }

public slots:
    void accept() override;

private:
    QLineEdit* m_userDB;
    QLineEdit* m_wertDB;
    QLineEdit* m_logDB;
    DBConnectStrings m_strings{"", "", ""};
};

}  // namespace ostrel
