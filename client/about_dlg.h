// CAboutDlg: the About box "Info über Perolin" with the program icon, the
// program's name and an OK button. UI thread only.
#pragma once

#include <QDialog>

namespace ostrel::client {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace ostrel::client
