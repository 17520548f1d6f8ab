/*
 * Shows the measured-value sources as a form and moves them between its widgets and a private
 * SourceSettings copy. The constructor builds the fields, SetSourceSettings fills both the copy
 * and the fields, and accept reads the fields back into the copy that GetSourceSettings hands out.
 * Only SetSourceSettings and an accept with a valid port change that copy, so after a cancelled
 * dialog the caller still gets what it set.
 */
#include "server/settings/app_settings_sources_dlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/qt_dialog_support.h"
#include "server/settings/app_settings.h"
#include "platform/qt_int_field.h"

namespace ostrel {
namespace {

QLineEdit* NewTextField(const char* objectName) {
    auto* edit = new QLineEdit;
    edit->setObjectName(objectName);
    edit->setMaxLength(254);  // what the settings file keeps
    return edit;
}

}  // namespace

CAppSettingsSourcesDlg::CAppSettingsSourcesDlg(const QStringList& heard, QWidget* parent)
    : QDialog(parent),
      m_portEdit(NewDigitsField("editStationPort")),
      m_keyEdit(NewTextField("editStationKey")),
      m_passwordEdit(NewTextField("editStationPassword")),
      m_commandEdit(NewTextField("editRtl433Command")),
      m_sensorCombo(new QComboBox) {
    setWindowTitle(QStringLiteral("Messwert-Quellen"));
    m_portEdit->setText(QStringLiteral("0"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_commandEdit->setPlaceholderText(QStringLiteral("rtl_433 -F json -M utc"));
    m_sensorCombo->setObjectName("comboRtl433Sensor");
    // Has to come before the lineEdit() calls below: a QComboBox has no line edit, and returns
    // null for it, until it is editable.
    m_sensorCombo->setEditable(true);
    m_sensorCombo->addItems(heard);
    // Adding items to an empty combo box makes the first one current. Without clearing the text,
    // OK would store the first sensor heard although nobody chose it.
    m_sensorCombo->setCurrentText(QString());
    m_sensorCombo->lineEdit()->setMaxLength(254);
    m_sensorCombo->lineEdit()->setPlaceholderText(QStringLiteral("<Modell>/<ID>[/<Kanal>]"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Stations-Port (0 = aus)"), m_portEdit);
    form->addRow(QStringLiteral("Stations-Schlüssel"), m_keyEdit);
    form->addRow(QStringLiteral("Stations-Passwort"), m_passwordEdit);
    form->addRow(QStringLiteral("rtl_433-Befehl"), m_commandEdit);
    form->addRow(QStringLiteral("rtl_433-Sensor"), m_sensorCombo);

    auto* note = new QLabel(QStringLiteral("Änderungen gelten ab dem nächsten Start."));
    note->setObjectName("labelNextStart");
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addLayout(NewOkCancelRow(*this));
}

void CAppSettingsSourcesDlg::SetSourceSettings(const SourceSettings& settings) {
    m_settings = settings;
    m_portEdit->setText(QString::number(settings.stationPort));
    m_keyEdit->setText(QString::fromStdString(settings.stationKey));
    m_passwordEdit->setText(QString::fromStdString(settings.stationPassword));
    m_commandEdit->setText(QString::fromStdString(settings.rtl433Command));
    m_sensorCombo->setCurrentText(QString::fromStdString(settings.rtl433Sensor));
}

void CAppSettingsSourcesDlg::accept() {
    const auto port = TakeZeroOrSignedField(*m_portEdit, CAppSettings::kMinStationPort,
                                            CAppSettings::kMaxStationPort);
    // The port is tested before any member is written, so a refused port leaves all of m_settings
    // as it was and the dialog open.
    if (!port) return;
    m_settings.stationPort = *port;
    m_settings.stationKey = m_keyEdit->text().trimmed().toStdString();
    // Unlike the other texts the password is not trimmed, as blanks at its ends count: " pw "
    // stays as typed, while a key " NEWKEY " becomes "NEWKEY".
    m_settings.stationPassword = m_passwordEdit->text().toStdString();
    m_settings.rtl433Command = m_commandEdit->text().trimmed().toStdString();
    m_settings.rtl433Sensor = m_sensorCombo->currentText().trimmed().toStdString();
    QDialog::accept();
}

}  // namespace ostrel
