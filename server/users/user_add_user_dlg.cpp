/*
 * Builds the user form and decides when OK may close it. OnOK reads the fields once, applies the
 * rules for the current mode and copies the values into the members only on success, so the
 * getters show nothing from a refused attempt. A change is settled at once, while an addition ends
 * later in the callback of the duplicate lookup. Two flags span that gap: m_waiting blocks a
 * second OK, and m_cancelled makes a late answer harmless.
 */
#include "server/users/user_add_user_dlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "common/cp1252.h"
#include "platform/message_box.h"
#include "platform/qt_dialog_support.h"
#include "server/context/dialog_support.h"
#include "server/storage/main_thread_queue.h"
#include "server/users/user_manager.h"
#include "server/users/user_services.h"
#include "server/users/user_text.h"

namespace ostrel {
namespace {

// Always returns false, so a check can end in "|| Refuse(...)" and report failure in the same
// expression.
bool Refuse(const std::string& message) {
    ShowMessageBox(message, "Fehler", MbIcon::Error);
    return false;
}

// Refuses, naming it, a character that the table and the wire cannot carry.
bool Sendable(const std::string& refused) {
    return refused.empty() || Refuse(NonCp1252RefusalText(refused));
}

constexpr const char* kNoPassword = "Bitte geben Sie ein Passwort an!!";
constexpr const char* kPasswordsDiffer =
    "Die Passwortangaben stimmen nicht überein\nBitte Passworteingabe wiederholen!!";

}  // namespace

CUserAddUserDlg::CUserAddUserDlg(IUserServices& core, QWidget* parent)
    : QDialog(parent),
      m_core(core),
      m_nameEdit(new QLineEdit),
      m_passwordEdit(new QLineEdit),
      m_repeatEdit(new QLineEdit),
      m_rightsCheck(new QCheckBox(QStringLiteral("Administratorrechte"))) {
    // The object names are the handles by which the tests find the controls, so renaming one
    // breaks them.
    setObjectName("dialog142");
    setWindowTitle(QStringLiteral("Neuer Benutzer"));

    m_nameEdit->setObjectName("edit1004");
    m_passwordEdit->setObjectName("edit1005");
    m_repeatEdit->setObjectName("edit1006");
    m_rightsCheck->setObjectName("check1007");
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_repeatEdit->setEchoMode(QLineEdit::Password);

    // The groups and edits are created without a parent. They receive one when their layouts are
    // attached, the outermost being the layout constructed on this dialog, and are then deleted
    // with it.
    auto* userGroup = new QGroupBox(QStringLiteral("Benutzer"));
    auto* userForm = new QFormLayout(userGroup);
    userForm->addRow(QStringLiteral("Benutzername"), m_nameEdit);
    auto* passwordGroup = new QGroupBox(QStringLiteral("Passwort"));
    auto* passwordForm = new QFormLayout(passwordGroup);
    passwordForm->addRow(QStringLiteral("Passwort"), m_passwordEdit);
    passwordForm->addRow(QStringLiteral("Passwort (wdh)"), m_repeatEdit);
    auto* rightsGroup = new QGroupBox(QStringLiteral("Rechte"));
    auto* rightsLayout = new QVBoxLayout(rightsGroup);
    rightsLayout->addWidget(m_rightsCheck);

    auto* fields = new QVBoxLayout;
    fields->addWidget(userGroup);
    fields->addWidget(passwordGroup);
    fields->addWidget(rightsGroup);
    QVBoxLayout* buttons = NewOkCancelColumn(*this, [this] { OnOK(); });

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(fields, 1);
    layout->addLayout(buttons);
}

void CUserAddUserDlg::SetChangeMode(bool changeMode) {
    m_changeMode = changeMode;
    setWindowTitle(changeMode ? QStringLiteral("Benutzer ändern")
                              : QStringLiteral("Neuer Benutzer"));
    m_nameEdit->setEnabled(!changeMode);
}

void CUserAddUserDlg::SetUserName(const std::string& userName) {
    m_nameEdit->setText(QString::fromStdString(userName));
}

void CUserAddUserDlg::SetPassword(const std::string& password) {
    m_passwordEdit->setText(QString::fromStdString(password));
    m_repeatEdit->setText(QString::fromStdString(password));
}

void CUserAddUserDlg::SetAccessRightsCheck(int check) {
    m_rightsCheck->setChecked(check != 0);
}

std::optional<std::string> CUserAddUserDlg::GetNewPassword() const {
    // An empty m_password in change mode can only mean that both fields were empty or that OK was
    // never accepted, because OnOK refuses an empty password with a filled repeat field.
    if (m_changeMode && m_password.empty()) return std::nullopt;
    return m_password;
}

void CUserAddUserDlg::reject() {
    // Set before closing, since a lookup may still be running. Escape and the window's close
    // button reach this override too, so they are covered as well.
    m_cancelled = true;
    QDialog::reject();
}

void CUserAddUserDlg::OnOK() {
    // While a lookup is pending, another OK would start a second one and could accept the form
    // twice.
    if (m_waiting) return;
    // Typed text in normal form C: checked, compared and stored in one form
    // however its accents were typed.
    const std::string name = ToNormalFormC(m_nameEdit->text().toStdString());
    const std::string password = ToNormalFormC(m_passwordEdit->text().toStdString());
    const std::string repeat = ToNormalFormC(m_repeatEdit->text().toStdString());
    const int check = m_rightsCheck->isChecked() ? 1 : 0;
    // Captures the values by copy: in add mode this runs after OnOK has returned, and it must
    // accept the text that was checked, not whatever the fields hold by then.
    const auto acceptWith = [this, name, password, check] {
        m_userName = name;
        m_password = password;
        m_accessRightsCheck = check;
        accept();
    };

    if (m_changeMode) {
        // Both fields untouched: the stored password stays.
        if (password.empty() && repeat.empty()) return acceptWith();
        // The empty test precedes the mismatch test, so "" with "neu" asks for a password, while
        // "neu" with "" reports that the two differ.
        if (password.empty()) return void(Refuse(kNoPassword));
        if (password != repeat) return void(Refuse(kPasswordsDiffer));
        if (!Sendable(FirstUnsendableCharacter({password, repeat}))) return;
        return acceptWith();
    }
    // Only emptiness is tested, so a name or password made of blanks passes.
    if (name.empty()) return void(Refuse("Bitte geben Sie einen Benutzernamen an!!"));
    if (password.empty()) return void(Refuse(kNoPassword));
    if (password != repeat) return void(Refuse(kPasswordsDiffer));
    // After the form's own tests, before the lookup: a name that could
    // never be stored as typed is not looked up.
    if (!Sendable(FirstUnsendableCharacter({name, password, repeat}))) return;
    // The lookup is asked of the user worker; the form waits for it.
    m_waiting = true;
    ShowWaiting(*this, true);
    m_core.GetUserManager().CheckUser(
        name, "", CHECK_USERNAME, this, kWorkerAnswerDeadline,
        [this, acceptWith](Answer<bool> answer) {
            // The waiting state ends first, on every outcome, so that the user can correct the
            // name and press OK again after a refusal or an error.
            m_waiting = false;
            ShowWaiting(*this, false);
            // The cancel test comes first, so a form already closed shows no error box. The value
            // is read only after GuardAnswer has passed the answer.
            if (m_cancelled || !GuardAnswer(m_core, answer.error)) return;
            // True means that the name was found, which is a refusal here.
            if (*answer.value) {
                Refuse("Der angegebene Benutzername existiert bereits!!");
                return;
            }
            acceptWith();
        });
}

}  // namespace ostrel
