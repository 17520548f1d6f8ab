/*
 * Builds the form for three connect strings and a day count and holds every value twice: as text
 * in a field and in a member that the getters return. The setters write both, so a cancelled
 * dialog still returns what was set. Only accept() carries field text back to the members, and it
 * does so after the days have passed their check.
 */
#include "server/settings/app_settings_dbs_dlg.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/qt_dialog_support.h"
#include "platform/qt_int_field.h"
#include "server/settings/app_settings.h"

namespace ostrel {
namespace {

QLineEdit* NewEdit(const char* objectName) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(objectName));
    return edit;
}

}  // namespace

CAppSettingsDBsDlg::CAppSettingsDBsDlg(QWidget* parent)
    : QDialog(parent),
      m_userDB(NewEdit("edit1018")),
      m_wertDB(NewEdit("edit1019")),
      m_logDB(NewEdit("edit1020")),
      m_logKeepDaysEdit(NewDigitsField("edit1025")) {
    setWindowTitle(QStringLiteral("Einstellungen"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Benutzer-DB"), m_userDB);
    form->addRow(QStringLiteral("Messwert-DB"), m_wertDB);
    form->addRow(QStringLiteral("Logdatei"), m_logDB);
    // The default member initialisers have run by now, so the field opens with 0 and not with an
    // empty text, which accept() would refuse.
    m_logKeepDaysEdit->setText(QString::number(m_logKeepDays));
    form->addRow(QStringLiteral("Log-Einträge behalten (Tage, 0 = alle)"), m_logKeepDaysEdit);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(NewOkCancelRow(*this));
    setMinimumWidth(420);  // connect strings are long
}

void CAppSettingsDBsDlg::SetDBConnectStrings(const std::string& userDB, const std::string& wertDB,
                                             const std::string& logDB) {
    m_strings = {userDB, wertDB, logDB};
    m_userDB->setText(QString::fromStdString(userDB));
    m_wertDB->setText(QString::fromStdString(wertDB));
    m_logDB->setText(QString::fromStdString(logDB));
}

void CAppSettingsDBsDlg::SetLogKeepDays(int days) {
    m_logKeepDays = days;
    m_logKeepDaysEdit->setText(QString::number(days));
}

void CAppSettingsDBsDlg::accept() {
    const auto days = TakeSignedField(*m_logKeepDaysEdit, 0, CAppSettings::kMaxLogKeepDays);
    // No value means the field was refused; returning here skips QDialog::accept(), the call that
    // would close the dialog.
    if (!days) return;
    m_logKeepDays = *days;
    m_strings = {m_userDB->text().toStdString(), m_wertDB->text().toStdString(),
                 m_logDB->text().toStdString()};
    QDialog::accept();
}

}  // namespace ostrel
