// CUserLoginDlg: the modal login dialog shown before every command the server
// must authorise. "OK" takes both fields as typed (empty texts allowed) and
// ends the dialog as accepted, unless a field holds a character that
// Windows-1252 cannot carry: then a box owned by the dialog names it, that
// field gets the focus and the dialog stays open (nothing is taken).
// "Abbrechen" or Escape ends it as rejected.
// A new dialog is made for every login, so the fields start empty.
// Controls: edit1006 (user name), edit1007 (password, hidden), button1, button2.
// UI thread only.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

namespace ostrel::client {

class CUserLoginDlg : public QDialog {
    Q_OBJECT
public:
    explicit CUserLoginDlg(QWidget* parent = nullptr);

    std::string GetUserName() const { return m_userName; }
    std::string GetPassword() const { return m_password; }

    void accept() override;

private:
    QLineEdit* m_userNameEdit;
    QLineEdit* m_passwordEdit;
    std::string m_userName;
    std::string m_password;
};

}  // namespace ostrel::client
