// CAboutDlg: the server's About box, caption "Info über Halvane", with the
// program icon, the name "Halvane" and an "OK" button. Created for one modal
// showing; Qt parent ownership of its controls. UI thread only.
#pragma once

#include <QDialog>

namespace ostrel {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace ostrel
