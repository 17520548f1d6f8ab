// CAppSettingsMqttDlg: the form of the MQTT settings (Optionen → MQTT):
// broker (editMqttHost, empty = off), port (editMqttPort, digits), user
// (editMqttUser), password (editMqttPassword, masked), TLS (checkMqttTls),
// CA file (editMqttCaFile, empty = the system's store), topic
// (editMqttTopic), discovery prefix (editMqttPrefix) and node id
// (editMqttNodeId). OK (button1) takes a port from 1 to 65535, then a topic,
// prefix and node id that are not empty and hold no blank, "+" or "#"; the
// first that fails shows its message (the framework's for the port, "Bitte
// einen Text ohne Leerzeichen, + und # eingeben." for the texts) and keeps
// the dialog open with the focus on that field, and nothing is taken.
// Abbrechen (button2) discards. The dialog never touches the settings
// object: set before showing, get after OK. UI thread only.
#pragma once

#include <QDialog>

#include "server/settings/mqtt_settings.h"

class QCheckBox;
class QLineEdit;

namespace ostrel {

class CAppSettingsMqttDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAppSettingsMqttDlg(QWidget* parent = nullptr);

    void SetMqttSettings(const MqttSettings& settings);
    const MqttSettings& GetMqttSettings() const { return m_settings; }

public slots:
    void accept() override;

private:
    QLineEdit* m_host;
    QLineEdit* m_port;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QCheckBox* m_tls;
    QLineEdit* m_caFile;
    QLineEdit* m_topic;
    QLineEdit* m_prefix;
    QLineEdit* m_nodeId;
    MqttSettings m_settings;
};

}  // namespace ostrel
