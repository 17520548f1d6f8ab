/*
 * Moves network settings between plain members and form fields. The setters write both a member
 * and its field, typing changes the field alone, and accept copies the fields back once its checks
 * have passed, so after Cancel the getters still return what was set. Ipv4ToText and Ipv4FromText
 * convert the address on the way in and out.
 */
#include "client/app_settings_network_dlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <QVBoxLayout>

#include "platform/qt_dialog_support.h"
#include "platform/qt_int_field.h"

namespace ostrel::client {

QString Ipv4ToText(std::uint32_t address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((address >> 24) & 0xFF)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

// Shifts in one octet per pass, first part first, so a short text fills from the left: "10.1"
// gives 0x0A010000. Parts after the fourth are ignored.
std::uint32_t Ipv4FromText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    std::uint32_t address = 0;
    for (int i = 0; i < 4; ++i) {
        // toUInt gives 0 for a blank part, and the mask below keeps a larger number from spilling
        // into the octets already shifted.
        const unsigned octet = i < parts.size() ? parts[i].trimmed().toUInt() : 0;
        address = (address << 8) | (octet & 0xFF);
    }
    return address;
}

CAppSettingsNetworkDlg::CAppSettingsNetworkDlg(QWidget* parent)
    : QDialog(parent),
      m_ipEdit(new QLineEdit),
      m_portEdit(new QLineEdit),
      m_tlsCheck(new QCheckBox(QStringLiteral("Verschlüsselt (TLS)"))),
      m_tlsPortEdit(new QLineEdit) {
    setWindowTitle(QStringLiteral("Netzwerkeinstellungen"));

    // Like an IP address control: up to four parts of 0..255, blank parts allowed.
    static const QRegularExpression ipPattern(
        QStringLiteral("^((25[0-5]|2[0-4]\\d|1\\d\\d|\\d\\d?)?)(\\.((25[0-5]|2[0-4]\\d|1\\d\\d|"
                       "\\d\\d?)?)){0,3}$"));
    m_ipEdit->setObjectName(QStringLiteral("ip1010"));
    m_ipEdit->setValidator(new QRegularExpressionValidator(ipPattern, m_ipEdit));

    // No sign can be typed, but the length is not limited, so the range is left to accept.
    static const QRegularExpression digits(QStringLiteral("^\\d*$"));
    m_portEdit->setObjectName(QStringLiteral("edit1009"));
    m_portEdit->setValidator(new QRegularExpressionValidator(digits, m_portEdit));

    auto* group = new QGroupBox(QStringLiteral("Netzwerk"));
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("IP-Adresse"), m_ipEdit);
    form->addRow(QStringLiteral("Port"), m_portEdit);
    m_tlsCheck->setObjectName(QStringLiteral("check1011"));
    m_tlsPortEdit->setObjectName(QStringLiteral("edit1012"));
    m_tlsPortEdit->setValidator(new QRegularExpressionValidator(digits, m_tlsPortEdit));
    m_tlsPortEdit->setText(QStringLiteral("0"));
    form->addRow(m_tlsCheck);
    form->addRow(QStringLiteral("TLS-Port"), m_tlsPortEdit);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(NewOkCancelRow(*this));
}

void CAppSettingsNetworkDlg::SetIpAdresse(std::uint32_t address) {
    m_ipAdresse = address;
    m_ipEdit->setText(Ipv4ToText(address));
}

void CAppSettingsNetworkDlg::SetPort(std::int32_t port) {
    m_port = port;
    m_portEdit->setText(QString::number(port));
}

// The port is shown even when tls is false, so ticking the box later starts from the stored
// number.
void CAppSettingsNetworkDlg::SetTls(bool tls, std::int32_t tlsPort) {
    m_tls = tls;
    m_tlsPort = tlsPort;
    m_tlsCheck->setChecked(tls);
    m_tlsPortEdit->setText(QString::number(tlsPort));
}

// Checks come first and members are written last, so a refusal at either port leaves all four as
// they were.
void CAppSettingsNetworkDlg::accept() {
    const std::uint32_t address = Ipv4FromText(m_ipEdit->text());
    const std::optional<std::int32_t> port = TakeSignedField(*m_portEdit, kMinPort, kMaxPort);
    if (!port) return;
    const bool tls = m_tlsCheck->isChecked();
    // Unticked, the text in the TLS port field is neither checked nor taken, so a bad number there
    // cannot block OK.
    std::int32_t tlsPort = m_tlsPort;
    if (tls) {
        const std::optional<std::int32_t> checked =
            TakeSignedField(*m_tlsPortEdit, kMinPort, kMaxPort);
        if (!checked) return;
        tlsPort = *checked;
    }
    m_ipAdresse = address;
    m_port = *port;
    m_tls = tls;
    m_tlsPort = tlsPort;
    QDialog::accept();
}

}  // namespace ostrel::client
