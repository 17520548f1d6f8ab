// CUserAddUserDlg: the form for one user, used by the user list to add a
// user ("Neuer Benutzer") and to change one ("Benutzer ändern", name field
// disabled). OK runs the checks in order and shows the first failing one's
// message (the form stays open); when all pass the form closes with OK.
// After the empty and mismatch tests, a typed name (add mode) or password
// holding a character that Windows-1252 cannot carry is refused with a box
// naming it; in add mode this comes before the duplicate-name lookup, which
// is asked of the user worker: the controls are disabled until it answers
// ("Abbrechen" stays), and a database error (or no answer within
// kWorkerAnswerDeadline) is logged and shown as GuardDatabase does. The
// name of a change is not tested: it is not typed and never rewritten.
//
// Passwords are stored as hashes, so the change form never holds the stored
// password: its two password fields start empty, and leaving both empty
// means "keep the stored password" (GetNewPassword answers std::nullopt).
//
// Borrows the core (the duplicate-name check); Qt parent ownership of its
// controls. Created for one modal showing. UI thread only.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

class QCheckBox;
class QLineEdit;

namespace ostrel {

class IUserServices;

class CUserAddUserDlg : public QDialog {
    Q_OBJECT
public:
    explicit CUserAddUserDlg(IUserServices& core, QWidget* parent = nullptr);

    // Before showing. Change mode sets the caption and disables the name field.
    void SetChangeMode(bool changeMode);
    void SetUserName(const std::string& userName);
    // Puts the text into both password fields.
    void SetPassword(const std::string& password);
    void SetAccessRightsCheck(int check);  // 0 unchecked, anything else checked

    // The values accepted with OK.
    const std::string& GetUserName() const { return m_userName; }
    const std::string& GetPassword() const { return m_password; }
    int GetAccessRightsCheck() const { return m_accessRightsCheck; }
    // The password to store: the typed one, or std::nullopt when a change
    // left both password fields empty (keep the stored one).
    std::optional<std::string> GetNewPassword() const;

    // Whether the form waits for the answer to its lookup.
    bool IsWaiting() const { return m_waiting; }
    void reject() override;

private:
    void OnOK();

    IUserServices& m_core;
    QLineEdit* m_nameEdit;
    QLineEdit* m_passwordEdit;
    QLineEdit* m_repeatEdit;
    QCheckBox* m_rightsCheck;
    bool m_changeMode = false;
    std::string m_userName;
    std::string m_password;
    int m_accessRightsCheck = 0;
    bool m_waiting = false;
    bool m_cancelled = false;
};

}  // namespace ostrel
