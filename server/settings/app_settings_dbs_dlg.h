// CAppSettingsDBsDlg: the form of the three database connect strings (user
// database edit1018, measured-value database edit1019, log database
// edit1020) and of the days a log line is kept (edit1025, digits only,
// 0 = keep every line). OK (button1) takes the days from 0 to 3650 (else the
// framework's message, the focus on that field and nothing taken), then the
// strings as typed, empty ones included; Abbrechen (button2) discards. The
// dialog never touches the settings object: set before showing, get after
// OK. The strings are empty and the days 0 until set. UI thread only.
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
    void SetLogKeepDays(int days);
    int GetLogKeepDays() const { return m_logKeepDays; }

public slots:
    void accept() override;

private:
    QLineEdit* m_userDB;
    QLineEdit* m_wertDB;
    QLineEdit* m_logDB;
    QLineEdit* m_logKeepDaysEdit;
    DBConnectStrings m_strings{"", "", ""};
    int m_logKeepDays = 0;
};

}  // namespace ostrel
