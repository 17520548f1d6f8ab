// CAppSettingsNetworkDlg: the form of the server's network settings: the
// listening port (edit1017), below it the most clients served at once
// (edit1024, "Max. Clients") and below that the web page's port (edit1026,
// "Web-Port (0 = aus)"), all digits only and centred. OK (button1) takes a
// port from 1025 to 65535, then a client count from 1 to 64, then a web port
// of 0 or from 1025 to 65535; the first that fails shows the framework's
// message and keeps the dialog open with the focus on that field, and no
// value is taken. Abbrechen (button2) discards. The dialog never touches the
// settings object: set before showing, get after OK. The values are 0 until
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
    void SetMaxClients(int maxClients);
    int GetMaxClients() const { return m_maxClients; }
    void SetWebPort(int port);
    int GetWebPort() const { return m_webPort; }

public slots:
    void accept() override;

private:
    QLineEdit* m_portEdit;
    QLineEdit* m_maxClientsEdit;
    QLineEdit* m_webPortEdit;
    std::int32_t m_listenPort = 0;
    std::int32_t m_maxClients = 0;
    std::int32_t m_webPort = 0;
};

}  // namespace ostrel
