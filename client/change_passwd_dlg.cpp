/*
 * Builds a dialog with two masked fields and closes it as accepted only when they agree. The
 * button row calls OnOkButton, which vets each field, converts both to wire text and compares the
 * results. A caller runs the dialog first and reads GetPassword once it reports Accepted.
 */
#include "client/change_passwd_dlg.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "client/wire_text_check.h"
#include "platform/message_box.h"
#include "platform/qt_dialog_support.h"

namespace ostrel::client {

CChangePasswdDlg::CChangePasswdDlg(QWidget* parent)
    : QDialog(parent), m_passwordEdit(new QLineEdit), m_repeatEdit(new QLineEdit) {
    setWindowTitle(QStringLiteral("Passwort ändern..."));

    m_passwordEdit->setObjectName(QStringLiteral("edit1021"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_repeatEdit->setObjectName(QStringLiteral("edit1022"));
    m_repeatEdit->setEchoMode(QLineEdit::Password);

    auto* group = new QGroupBox(QStringLiteral("Neues Passwort"));
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Passwort"), m_passwordEdit);
    form->addRow(QStringLiteral("Passwort (Wdh)"), m_repeatEdit);

    // Adding the group hands it and both parentless fields to the dialog, which then deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(NewOkCancelRow(*this, QStringLiteral("OK"), 1024, [this] { OnOkButton(); }));
}

void CChangePasswdDlg::OnOkButton() {
    // A new password that could not travel as typed is refused before it is
    // compared.
    if (RefuseTextTheWireCannotCarry(*m_passwordEdit)) return;
    if (RefuseTextTheWireCannotCarry(*m_repeatEdit)) return;
    // Stored before the comparison, so after a mismatch GetPassword already returns the rejected
    // first text; only an Accepted result makes it valid.
    m_password = WireText(*m_passwordEdit);
    m_repeat = WireText(*m_repeatEdit);
    if (m_password == m_repeat) {
        accept();
        return;
    }
    ShowMessageBox("Passworteingaben stimmen nicht überein!!", kInvalidInputCaption, MbIcon::Error);
    m_passwordEdit->setFocus(Qt::OtherFocusReason);
    m_passwordEdit->selectAll();
}

}  // namespace ostrel::client
