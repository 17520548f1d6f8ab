/*
 * Builds the login form and, on OK, checks both fields before copying either into the strings that
 * the getters return, so a refused or cancelled dialog leaves them empty.
 */
#include "client/user_login_dlg.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "client/wire_text_check.h"
#include "platform/qt_dialog_support.h"

namespace ostrel::client {

CUserLoginDlg::CUserLoginDlg(QWidget* parent)
    : QDialog(parent), m_userNameEdit(new QLineEdit), m_passwordEdit(new QLineEdit) {
    setWindowTitle(QStringLiteral("Login"));

    m_userNameEdit->setObjectName(QStringLiteral("edit1006"));
    m_passwordEdit->setObjectName(QStringLiteral("edit1007"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);

    auto* group = new QGroupBox(QStringLiteral("Benutzer-Daten"));
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Benutzer-Name"), m_userNameEdit);
    form->addRow(QStringLiteral("Kennwort"), m_passwordEdit);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(NewOkCancelRow(*this));
}

void CUserLoginDlg::accept() {
    // Both checks come before the first assignment; otherwise a refused password would leave the
    // user name already taken. Returning without QDialog::accept keeps the dialog open.
    if (RefuseTextTheWireCannotCarry(*m_userNameEdit)) return;
    if (RefuseTextTheWireCannotCarry(*m_passwordEdit)) return;
    m_userName = WireText(*m_userNameEdit);
    m_password = WireText(*m_passwordEdit);
    QDialog::accept();
}

}  // namespace ostrel::client
