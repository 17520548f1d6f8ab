// CUserLoginDlg: the administrator login shown once at start-up. OK accepts
// only a name and password that CServerCore::CheckUser passes with
// CHECK_ADMINRIGHTS and CHECK_PASSWORD; every refusal is logged at priority 2
// with the name (never the password) and shown as "Login-Daten sind
// ungültig!!", and the dialog stays open, with no limit on the attempts.
// "Abbrechen" or closing ends it with Rejected.
//
// Borrows the core (which must outlive it); Qt parent ownership of its
// controls. Created for one modal showing. UI thread only.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

namespace ostrel {

class CServerCore;

class CUserLoginDlg : public QDialog {
    Q_OBJECT
public:
    explicit CUserLoginDlg(CServerCore& core, QWidget* parent = nullptr);

    // The texts accepted with OK (empty before).
    const std::string& GetUserName() const { return m_userName; }
    const std::string& GetPassword() const { return m_password; }

private:
    void OnOK();

    CServerCore& m_core;
    QLineEdit* m_nameEdit;
    QLineEdit* m_passwordEdit;
    std::string m_userName;
    std::string m_password;
};

}  // namespace ostrel
