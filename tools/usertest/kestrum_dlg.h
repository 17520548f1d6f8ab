// CKestrumDlg: the main window of Kestrum, the user-table tool. One form
// appends a record to [User] (name, Argon2id hash of the password, rights 0
// or 1), the other deletes the first record with a given name. The tool
// works on the table directly through CUserTab: it neither refuses
// duplicate names nor protects any account. Name and password are brought
// to Unicode normal form C (a letter typed with a combining accent is
// stored as the composed letter); one that then holds a character that
// Windows-1252 cannot carry (the wire's text) is refused, naming it, after
// the tool's own input tests; the name to delete is only
// looked up and is taken as typed. Each accepted press opens its
// own connection to the data source, closes it before returning and keeps
// nothing in between. Every message, including a failure of the data source
// (shown with the driver's text), is a message box captioned with the
// program's name; the dialog stays open after each.
//
// Controls carry the object names "edit<id>", "check<id>", "button<id>".
// UI thread only.
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;

namespace ostrel {

class CKestrumDlg : public QDialog {
    Q_OBJECT
public:
    // connectString: the data source of the user table; the program uses "DSN=User".
    explicit CKestrumDlg(std::string connectString = "DSN=User", QWidget* parent = nullptr);

public slots:
    void OnAddUser();
    void OnDeleteUser();

private:
    // Controls to fields (save) or fields to controls.
    void UpdateData(bool save);
    void AppendUser();
    bool DeleteFirstUserNamed(const std::string& name);

    std::string m_connect;
    std::string m_userName;
    std::string m_password;
    std::string m_password2;
    std::string m_deleteName;
    int m_accessRights = 0;

    QLineEdit* m_userNameEdit;
    QLineEdit* m_passwordEdit;
    QLineEdit* m_password2Edit;
    QCheckBox* m_accessRightsCheck;
    QLineEdit* m_deleteNameEdit;
};

}  // namespace ostrel
