/*
 * Builds the dialog in code and carries out its two actions, adding and deleting a user record. A
 * button press runs its slot, which copies the controls into the fields with UpdateData(true),
 * tests them, and only then calls AppendUser or DeleteFirstUserNamed. After a success the slot
 * clears its own form's fields and writes everything back with UpdateData(false). After a refusal
 * or a reported failure it returns before that, so the controls keep what was typed.
 */
#include "tools/usertest/kestrum_dlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "common/cp1252.h"
#include "platform/database.h"
#include "platform/message_box.h"
#include "platform/qt_dialog_support.h"
#include "server/users/password_hash.h"
#include "server/users/user_tab.h"
#include "server/users/user_text.h"
#include "tools/usertest/kestrum_icon.h"

namespace ostrel {
namespace {

QLineEdit* MakeEdit(const char* name, bool masked, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    if (masked) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QPushButton* MakeButton(const char* name, const char* text, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(name);
    return button;
}

// The label is created without a parent; adding it to a grid already installed on a group box
// makes that box its owner. The buddy link also lets a label be found from its field.
void AddRow(QGridLayout* grid, int row, const char* text, QWidget* field) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setBuddy(field);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
}

void Message(const std::string& text) {
    ShowAppMessageBox(text, MbIcon::Warning);
}

}  // namespace

CKestrumDlg::CKestrumDlg(std::string connectString, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_connect(std::move(connectString)) {
    setWindowTitle(QStringLiteral("Kestrum"));
    setWindowIcon(KestrumIcon());

    auto* addGroup = new QGroupBox(QString::fromUtf8("Benutzer hinzufügen"), this);
    m_userNameEdit = MakeEdit("edit1006", false, addGroup);
    m_passwordEdit = MakeEdit("edit1001", true, addGroup);
    m_password2Edit = MakeEdit("edit1002", true, addGroup);
    m_accessRightsCheck = new QCheckBox(addGroup);
    m_accessRightsCheck->setObjectName("check1003");
    auto* addButton = MakeButton("button1004", "Benutzer eintragen", addGroup);
    auto* addGrid = new QGridLayout(addGroup);
    AddRow(addGrid, 0, "Benutzername", m_userNameEdit);
    AddRow(addGrid, 1, "Passwort", m_passwordEdit);
    AddRow(addGrid, 2, "Passwort (wdl)", m_password2Edit);
    AddRow(addGrid, 3, "Administratorenrechte", m_accessRightsCheck);
    addGrid->addWidget(addButton, 4, 1, Qt::AlignRight);

    auto* deleteGroup = new QGroupBox(QString::fromUtf8("Bnutzer löschen"), this);
    m_deleteNameEdit = MakeEdit("edit1007", false, deleteGroup);
    auto* deleteButton = MakeButton("button1005", "Benutzer löschen", deleteGroup);
    auto* deleteGrid = new QGridLayout(deleteGroup);
    AddRow(deleteGrid, 0, "Benutzername", m_deleteNameEdit);
    deleteGrid->addWidget(deleteButton, 1, 1, Qt::AlignRight);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(addGroup);
    layout->addWidget(deleteGroup);
    layout->addLayout(NewOkCancelRow(*this));

    connect(addButton, &QPushButton::clicked, this, &CKestrumDlg::OnAddUser);
    connect(deleteButton, &QPushButton::clicked, this, &CKestrumDlg::OnDeleteUser);
    // Runs last because it writes to all five input controls, which must exist by then.
    UpdateData(false);
}

// Each direction covers both forms, so a slot has to read with true before it writes with false;
// otherwise text waiting in the other form would be replaced by old field values.
void CKestrumDlg::UpdateData(bool save) {
    if (save) {
        // Typed text in normal form C, as it is checked and stored; the name
        // to delete is only looked up and stays as typed.
        m_userName = ToNormalFormC(m_userNameEdit->text().toStdString());
        m_password = ToNormalFormC(m_passwordEdit->text().toStdString());
        m_password2 = ToNormalFormC(m_password2Edit->text().toStdString());
        m_accessRights = m_accessRightsCheck->isChecked() ? 1 : 0;
        m_deleteName = m_deleteNameEdit->text().toStdString();
    } else {
        m_userNameEdit->setText(QString::fromStdString(m_userName));
        m_passwordEdit->setText(QString::fromStdString(m_password));
        m_password2Edit->setText(QString::fromStdString(m_password2));
        m_accessRightsCheck->setChecked(m_accessRights != 0);
        m_deleteNameEdit->setText(QString::fromStdString(m_deleteName));
    }
}

void CKestrumDlg::OnAddUser() {
    UpdateData(true);
    if (m_userName.empty()) return Message("Sie müssen ein Benutzernamen eingeben!");
    // Only two empty entries count as a missing password. With one empty and the other "x", the
    // comparison below reports a mismatch instead.
    if (m_password.empty() && m_password2.empty()) {
        return Message("Sie müssen ein Passwort eingeben!");
    }
    if (m_password != m_password2) return Message("Die Passworteingaben stimmen nicht überein!");
    // The server's clients send names and passwords in Windows-1252.
    const std::string refused = FirstUnsendableCharacter({m_userName, m_password, m_password2});
    // The test has seen composed text: "u" followed by a combining diaeresis is already "ü" here,
    // which Windows-1252 can carry.
    if (!refused.empty()) return Message(NonCp1252RefusalText(refused));
    try {
        AppendUser();
    } catch (const CDBException& e) {
        // The driver's text may be empty; m_strStateNativeOrigin is then shown in its place.
        ShowAppMessageBox(e.m_strError.empty() ? e.m_strStateNativeOrigin : e.m_strError,
                          MbIcon::Warning);
        return;
    } catch (const std::exception& e) {
        ShowAppMessageBox(e.what(), MbIcon::Warning);
        return;
    }
    Message("Der Benutzer wurde in die Datenbank eingetragen!");
    // m_deleteName is not cleared: it was read at the start of this press, so UpdateData(false)
    // puts the other form's text back unchanged.
    m_userName.clear();
    m_password.clear();
    m_password2.clear();
    m_accessRights = 0;
    UpdateData(false);
}

void CKestrumDlg::AppendUser() {
    // Hashing comes first, so if it throws, no connection has been opened and the table is
    // untouched.
    const std::string hash = HashPassword(m_password);
    CDatabase db;
    db.OpenEx(m_connect);
    // tab works through db and is declared after it, so an exception destroys tab before db, the
    // same order as the explicit closes below.
    CUserTab tab(&db);
    tab.Open();
    tab.AddNew();
    tab.m_UserName = m_userName;
    tab.m_Password = hash;
    tab.m_AccessRights = m_accessRights;
    tab.Update();
    tab.Close();
    db.Close();
}

void CKestrumDlg::OnDeleteUser() {
    UpdateData(true);
    if (m_deleteName.empty()) return Message("Eingabedaten sind ungültig!");
    bool deleted = false;
    try {
        deleted = DeleteFirstUserNamed(m_deleteName);
    } catch (const CDBException& e) {
        ShowAppMessageBox(e.m_strError.empty() ? e.m_strStateNativeOrigin : e.m_strError,
                          MbIcon::Warning);
        return;
    }
    if (!deleted) return Message("Der Benutzer ist nicht in der Datenbank eingetragen!");
    Message("Der Benutzer wurde gelöscht!");
    m_deleteName.clear();
    UpdateData(false);
}

// Walks the table and compares names in C++ rather than in a query, so a match must be equal byte
// for byte: "admin" does not find "Admin". It stops after one deletion, leaving later records of
// the same name. False means the end was reached without a match; failures of the data source go
// to OnDeleteUser as exceptions.
bool CKestrumDlg::DeleteFirstUserNamed(const std::string& name) {
    CDatabase db;
    db.OpenEx(m_connect);
    CUserTab tab(&db);
    tab.Open();
    bool deleted = false;
    for (tab.MoveFirst(); !tab.IsEOF(); tab.MoveNext()) {
        if (tab.m_UserName == name) {
            tab.Delete();
            tab.MoveFirst();
            deleted = true;
            break;
        }
    }
    tab.Close();
    db.Close();
    return deleted;
}

}  // namespace ostrel
