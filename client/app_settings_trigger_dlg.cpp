/*
 * Edits one number through a text field: SetTrigger fills the member and the field, and accept
 * writes the member back only after TakeSignedField has returned a value.
 */
#include "client/app_settings_trigger_dlg.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "platform/qt_dialog_support.h"
#include "platform/qt_int_field.h"

namespace ostrel::client {

CAppSettingsTriggerDlg::CAppSettingsTriggerDlg(QWidget* parent)
    : QDialog(parent), m_triggerEdit(new QLineEdit) {
    setWindowTitle(QStringLiteral("Trigger-Einstellungen"));

    // Keeps signs and letters out while typing; an empty field or 61 still passes here and is
    // refused in accept.
    static const QRegularExpression digits(QStringLiteral("^\\d*$"));
    m_triggerEdit->setObjectName(QStringLiteral("edit1011"));
    m_triggerEdit->setValidator(new QRegularExpressionValidator(digits, m_triggerEdit));

    auto* group = new QGroupBox(QStringLiteral("Trigger"));
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Intervall"), m_triggerEdit);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(NewOkCancelRow(*this));
}

void CAppSettingsTriggerDlg::SetTrigger(std::int32_t minutes) {
    m_trigger = minutes;
    m_triggerEdit->setText(QString::number(minutes));
}

void CAppSettingsTriggerDlg::accept() {
    const std::optional<std::int32_t> trigger =
        TakeSignedField(*m_triggerEdit, kMinTrigger, kMaxTrigger);
    // Returning without QDialog::accept keeps the dialog open and m_trigger unchanged.
    if (!trigger) return;
    m_trigger = *trigger;
    QDialog::accept();
}

}  // namespace ostrel::client
