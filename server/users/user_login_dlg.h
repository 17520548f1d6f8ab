// CUserLoginDlg: the administrator login shown once at start-up. OK asks the
// user worker whether CheckUser passes the name and password with
// CHECK_ADMINRIGHTS and CHECK_PASSWORD; while the answer is awaited the
// controls are disabled ("Abbrechen" stays). Only a pass closes the dialog
// with OK; every refusal is logged at priority 2 with the name (never the
// password) and shown as "Login-Daten sind ungültig!!", and the dialog stays
// open, with no limit on the attempts. A database error (or no answer within
// kWorkerAnswerDeadline) is logged and shown as GuardDatabase does.
// "Abbrechen" or closing ends it with Rejected; an answer that comes later
// is dropped.
//
// Borrows the core (which must outlive it); Qt parent ownership of its
// controls. Created for one modal showing. UI thread only.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

namespace ostrel {

class IUserServices;

class CUserLoginDlg : public QDialog {
    Q_OBJECT
public:
    explicit CUserLoginDlg(IUserServices& core, QWidget* parent = nullptr);

    // The texts accepted with OK (empty before).
    const std::string& GetUserName() const { return m_userName; }
    const std::string& GetPassword() const { return m_password; }
    // Whether the dialog waits for the answer to its check.
    bool IsWaiting() const { return m_waiting; }

    void reject() override;

private:
    void OnOK();

    IUserServices& m_core;
    QLineEdit* m_nameEdit;
    QLineEdit* m_passwordEdit;
    std::string m_userName;
    std::string m_password;
    bool m_waiting = false;
    bool m_cancelled = false;
};

}  // namespace ostrel
