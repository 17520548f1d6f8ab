// CAppSettingsNetworkDlg: the form of the server's listening port. One edit
// field (edit1017, digits only, centred); OK (button1) takes a whole number
// from 1025 to 65535 or shows the framework's message and stays open with the
// focus on the field; Abbrechen (button2) discards. The dialog never touches
// the settings object: set before showing, get after OK. The port is 0 until
// set. UI thread only.
#pragma once

#include <QDialog>
#include <cstdint>

class QLineEdit;

namespace ostrel {

class CAppSettingsNetworkDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr std::int32_t kMinPort = 1025;
    static constexpr std::int32_t kMaxPort = 65535;

    explicit CAppSettingsNetworkDlg(QWidget* parent = nullptr);

    void SetListenPort(int port);
    int GetListenPort() const { return m_listenPort; }

public slots:
    void accept() override;

private:
    QLineEdit* m_portEdit;
    std::int32_t m_listenPort = 0;
};

}  // namespace ostrel
