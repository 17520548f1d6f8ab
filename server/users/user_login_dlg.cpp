/*
 * Builds the login form and carries one attempt at a time through the user worker. OK leads to
 * OnOK, which normalises both texts, disables the controls and hands CheckUser a callback; that
 * callback either keeps the texts and accepts, or reports the refusal and leaves the form open.
 * m_waiting holds back a second request while one is pending, and m_cancelled tells a late
 * callback to do nothing.
 */
#include "server/users/user_login_dlg.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/message_box.h"
#include "platform/qt_dialog_support.h"
#include "server/context/dialog_support.h"
#include "server/storage/main_thread_queue.h"
#include "server/users/user_manager.h"
#include "server/users/user_services.h"
#include "server/users/user_text.h"

namespace ostrel {

CUserLoginDlg::CUserLoginDlg(IUserServices& core, QWidget* parent)
    : QDialog(parent), m_core(core), m_nameEdit(new QLineEdit), m_passwordEdit(new QLineEdit) {
    setObjectName("dialog148");
    setWindowTitle(QStringLiteral("Login"));

    m_nameEdit->setObjectName("edit1022");
    m_passwordEdit->setObjectName("edit1023");
    m_passwordEdit->setEchoMode(QLineEdit::Password);

    auto* group = new QGroupBox(QStringLiteral("Benutzer-Daten"));
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Benutzer-Name"), m_nameEdit);
    form->addRow(QStringLiteral("Kennwort"), m_passwordEdit);

    QVBoxLayout* buttons = NewOkCancelColumn(*this, [this] { OnOK(); });

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(group, 1);
    layout->addLayout(buttons);
    m_nameEdit->setFocus();
}

void CUserLoginDlg::reject() {
    // Set before the base call, so that an answer arriving after the close finds it and neither
    // accepts nor shows a box.
    m_cancelled = true;
    QDialog::reject();
}

void CUserLoginDlg::OnOK() {
    if (m_waiting) return;
    // Compared in normal form C, the form in which names and passwords are
    // stored.
    const std::string name = ToNormalFormC(m_nameEdit->text().toStdString());
    const std::string password = ToNormalFormC(m_passwordEdit->text().toStdString());
    m_waiting = true;
    ShowWaiting(*this, true);
    m_core.GetUserManager().CheckUser(
        name, password, CHECK_ADMINRIGHTS | CHECK_PASSWORD, this, kWorkerAnswerDeadline,
        [this, name, password](Answer<bool> answer) {
            m_waiting = false;
            ShowWaiting(*this, false);
            // Cancelled meanwhile: the answer is of no use.
            if (m_cancelled) return;
            // An answer with an error ends here; the value is read only after this test.
            if (!GuardAnswer(m_core, answer.error)) return;
            if (*answer.value) {
                // Both texts are kept before accept(), because accept() emits signals whose slots
                // may call the getters at once.
                m_userName = name;
                m_password = password;
                accept();
                return;
            }
            m_core.Log("Anmeldeversuch fehlgeschlagen: " + name, kLogFailure);
            ShowMessageBox("Login-Daten sind ungültig!!", "Fehler", MbIcon::Error);
        });
}

}  // namespace ostrel
