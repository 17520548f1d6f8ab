// CAppSettingsNetworkDlg: the form of the server's network settings: the
// listening port (edit1017), below it the most clients served at once
// (edit1024, "Max. Clients") and below that the web page's port (edit1026,
// "Web-Port (0 = aus)"), all digits only and centred. OK (button1) takes a
// port from 1025 to 65535, then a client count from 1 to 64, then a web port
// of 0 or from 1025 to 65535; the first that fails shows the framework's
// message and keeps the dialog open with the focus on that field, and no
// value is taken. Abbrechen (button2) discards. The dialog never touches the
// settings object: set before showing, get after OK. The values are 0 until
// set.
//
// Below them the TLS port (edit1027, "TLS-Port (0 = aus)", 0 or 1025 to
// 65535, checked after the web port), whether the unencrypted listening port
// is served (check1028, PlainListen) and the running certificate's SHA-256
// fingerprint (static1029, selectable, so that it can be compared with what
// Perolin shows). Unticking check1028 without a TLS port is refused with
// kPlainNeededText, the focus on the box. UI thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace ostrel {

class CAppSettingsNetworkDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr std::int32_t kMinPort = 1025;
    static constexpr std::int32_t kMaxPort = 65535;
    static constexpr const char* kPlainNeededText =
        "Ohne TLS-Port muss der unverschlüsselte Listen-Port offen bleiben.";

    explicit CAppSettingsNetworkDlg(QWidget* parent = nullptr);

    void SetListenPort(int port);
    int GetListenPort() const { return m_listenPort; }
    void SetMaxClients(int maxClients);
    int GetMaxClients() const { return m_maxClients; }
    void SetWebPort(int port);
    int GetWebPort() const { return m_webPort; }
    void SetTlsPort(int port);
    int GetTlsPort() const { return m_tlsPort; }
    void SetPlainListen(bool plain);
    bool GetPlainListen() const { return m_plainListen; }
    // The fingerprint of the certificate the TLS port serves; empty: none.
    void SetTlsFingerprint(const std::string& fingerprint);

public slots:
    void accept() override;

private:
    QLineEdit* m_portEdit;
    QLineEdit* m_maxClientsEdit;
    QLineEdit* m_webPortEdit;
    QLineEdit* m_tlsPortEdit;
    QCheckBox* m_plainCheck;
    QLabel* m_fingerprintLabel;
    std::int32_t m_listenPort = 0;
    std::int32_t m_maxClients = 0;
    std::int32_t m_webPort = 0;
    std::int32_t m_tlsPort = 0;
    bool m_plainListen = true;
};

}  // namespace ostrel
