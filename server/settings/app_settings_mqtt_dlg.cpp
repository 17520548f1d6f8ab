/*
 * Builds the broker form in code and carries values between its widgets and one copy of the
 * settings, m_settings. SetMqttSettings fills the copy and then the widgets. Typing changes only
 * the widgets, so GetMqttSettings keeps returning the earlier values until accept has passed the
 * port and the three topic texts and stores everything in one assignment.
 */
#include "server/settings/app_settings_mqtt_dlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/message_box.h"
#include "platform/qt_dialog_support.h"
#include "platform/qt_int_field.h"

namespace ostrel {
namespace {

constexpr const char* kBadTopicText = "Bitte einen Text ohne Leerzeichen, + und # eingeben.";

// The field starts without a parent. It becomes the dialog's child, and is deleted with it, once
// the constructor adds the form to the dialog's layout.
QLineEdit* NewTextField(const char* objectName) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(objectName));
    return edit;
}

// A topic level's text: not empty, without blanks and MQTT's wildcards.
bool TakeTopicText(QLineEdit& field, std::string& out) {
    // Blanks at the ends are dropped before the check, so " hof/wetter " passes as "hof/wetter"
    // while "a b" is refused. A "/" is allowed, so the text may span several levels.
    const QString text = field.text().trimmed();
    if (text.isEmpty() || text.contains('+') || text.contains('#') || text.contains(QChar(' '))) {
        ShowAppMessageBox(kBadTopicText, MbIcon::Warning);
        field.setFocus(Qt::OtherFocusReason);
        // With the whole text selected, the next keystroke replaces the refused entry.
        field.selectAll();
        return false;
    }
    out = text.toStdString();
    return true;
}

}  // namespace

CAppSettingsMqttDlg::CAppSettingsMqttDlg(QWidget* parent)
    : QDialog(parent),
      m_host(NewTextField("editMqttHost")),
      m_port(NewDigitsField("editMqttPort")),
      m_user(NewTextField("editMqttUser")),
      m_password(NewTextField("editMqttPassword")),
      m_tls(new QCheckBox(QStringLiteral("TLS (Zertifikat des Brokers prüfen)"))),
      m_caFile(NewTextField("editMqttCaFile")),
      m_topic(NewTextField("editMqttTopic")),
      m_prefix(NewTextField("editMqttPrefix")),
      m_nodeId(NewTextField("editMqttNodeId")) {
    setWindowTitle(QStringLiteral("MQTT"));
    m_password->setEchoMode(QLineEdit::Password);
    m_tls->setObjectName("checkMqttTls");
    m_host->setPlaceholderText(QStringLiteral("leer = aus"));
    m_caFile->setPlaceholderText(QStringLiteral("leer = Zertifikate des Systems"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Broker"), m_host);
    form->addRow(QStringLiteral("Port"), m_port);
    form->addRow(QStringLiteral("Benutzer"), m_user);
    form->addRow(QStringLiteral("Passwort"), m_password);
    form->addRow(QString(), m_tls);
    form->addRow(QStringLiteral("CA-Datei"), m_caFile);
    form->addRow(QStringLiteral("Thema"), m_topic);
    form->addRow(QStringLiteral("Discovery-Präfix"), m_prefix);
    form->addRow(QStringLiteral("Knoten-ID"), m_nodeId);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(NewOkCancelRow(*this));
    // Shows the default settings, so that widgets and m_settings agree even if no caller sets any.
    // The argument is m_settings itself, which makes the first assignment inside a
    // self-assignment.
    SetMqttSettings(m_settings);
}

void CAppSettingsMqttDlg::SetMqttSettings(const MqttSettings& settings) {
    m_settings = settings;
    m_host->setText(QString::fromStdString(settings.m_Host));
    m_port->setText(QString::number(settings.m_Port));
    m_user->setText(QString::fromStdString(settings.m_User));
    m_password->setText(QString::fromStdString(settings.m_Password));
    m_tls->setChecked(settings.m_Tls != 0);
    m_caFile->setText(QString::fromStdString(settings.m_CaFile));
    m_topic->setText(QString::fromStdString(settings.m_Topic));
    m_prefix->setText(QString::fromStdString(settings.m_DiscoveryPrefix));
    m_nodeId->setText(QString::fromStdString(settings.m_NodeId));
}

void CAppSettingsMqttDlg::accept() {
    // Checked values collect in a copy, because a later field may still fail: with port 1 and
    // topic "a b" the copy already holds port 1, but the return leaves m_settings as it was.
    MqttSettings taken = m_settings;
    const auto port = TakeSignedField(*m_port, 1, 65535);
    if (!port) return;
    taken.m_Port = *port;
    if (!TakeTopicText(*m_topic, taken.m_Topic)) return;
    if (!TakeTopicText(*m_prefix, taken.m_DiscoveryPrefix)) return;
    if (!TakeTopicText(*m_nodeId, taken.m_NodeId)) return;
    // Host and CA path are trimmed, so an entry of blanks counts as empty. User and password are
    // taken exactly as typed, since blanks may belong to them.
    taken.m_Host = m_host->text().trimmed().toStdString();
    taken.m_User = m_user->text().toStdString();
    taken.m_Password = m_password->text().toStdString();
    taken.m_Tls = m_tls->isChecked() ? 1 : 0;
    taken.m_CaFile = m_caFile->text().trimmed().toStdString();
    // Stored before QDialog::accept, so that code reacting to the accepted signal already reads
    // the new values.
    m_settings = taken;
    QDialog::accept();
}

}  // namespace ostrel
