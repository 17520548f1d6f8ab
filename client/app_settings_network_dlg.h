// CAppSettingsNetworkDlg: edits the server's IPv4 address (ip1010) and TCP
// port (edit1009, digits only). On "OK" the address is taken as shown (blank
// parts count as 0, an empty field is 0.0.0.0) and the port must be an
// integer from 1025 to 65535; otherwise a message is shown and the dialog
// stays open. The address is a number whose most significant byte is the
// first octet. Both members are 0 until set. "Verschlüsselt (TLS)" (check1011)
// and its port (edit1012): with the box ticked the TLS port must be from 1025
// to 65535 as well; unticked, its field is kept as it was. UI thread only.
#pragma once

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QLineEdit;
class QString;

namespace ostrel::client {

// "a.b.c.d" for a number whose most significant byte is a.
QString Ipv4ToText(std::uint32_t address);
// The number of a dotted text; missing or blank parts are 0.
std::uint32_t Ipv4FromText(const QString& text);

class CAppSettingsNetworkDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr std::int32_t kMinPort = 1025;
    static constexpr std::int32_t kMaxPort = 65535;

    explicit CAppSettingsNetworkDlg(QWidget* parent = nullptr);

    void SetIpAdresse(std::uint32_t address);
    std::uint32_t GetIpAdresse() const { return m_ipAdresse; }
    void SetPort(std::int32_t port);
    std::int32_t GetPort() const { return m_port; }
    void SetTls(bool tls, std::int32_t tlsPort);
    bool GetTls() const { return m_tls; }
    std::int32_t GetTlsPort() const { return m_tlsPort; }

    void accept() override;

private:
    QLineEdit* m_ipEdit;
    QLineEdit* m_portEdit;
    QCheckBox* m_tlsCheck;
    QLineEdit* m_tlsPortEdit;
    std::uint32_t m_ipAdresse = 0;
    std::int32_t m_port = 0;
    bool m_tls = false;
    std::int32_t m_tlsPort = 0;
};

}  // namespace ostrel::client
