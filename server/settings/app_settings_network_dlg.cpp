/*
 * Shows the server's ports, client limit and plain-port switch, and hands back only values that
 * passed the checks. Each value lives twice, in a member and in a widget: the setters write both,
 * typing changes the widget alone, and accept copies widgets to members once every check has
 * passed. The certificate fingerprint is display only and has no member.
 */
#include "server/settings/app_settings_network_dlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/message_box.h"
#include "platform/qt_dialog_support.h"
#include "platform/qt_int_field.h"
#include "server/settings/app_settings.h"

namespace ostrel {

CAppSettingsNetworkDlg::CAppSettingsNetworkDlg(QWidget* parent)
    : QDialog(parent),
      m_portEdit(NewDigitsField("edit1017")),
      m_maxClientsEdit(NewDigitsField("edit1024")),
      m_webPortEdit(NewDigitsField("edit1026")),
      m_tlsPortEdit(NewDigitsField("edit1027")),
      m_plainCheck(new QCheckBox(QStringLiteral("Unverschlüsselten Listen-Port bedienen"))),
      m_fingerprintLabel(new QLabel) {
    setWindowTitle(QStringLiteral("Netzwerk"));
    // The in-class defaults are already in place here, so a form that nobody sets shows 0 in the
    // number fields and a ticked box.
    m_portEdit->setText(QString::number(m_listenPort));
    m_maxClientsEdit->setText(QString::number(m_maxClients));
    m_webPortEdit->setText(QString::number(m_webPort));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Listen-Port"), m_portEdit);
    form->addRow(QStringLiteral("Max. Clients"), m_maxClientsEdit);
    form->addRow(QStringLiteral("Web-Port (0 = aus)"), m_webPortEdit);
    m_tlsPortEdit->setText(QString::number(m_tlsPort));
    form->addRow(QStringLiteral("TLS-Port (0 = aus)"), m_tlsPortEdit);
    m_plainCheck->setObjectName(QStringLiteral("check1028"));
    m_plainCheck->setChecked(m_plainListen);
    form->addRow(m_plainCheck);
    m_fingerprintLabel->setObjectName(QStringLiteral("static1029"));
    m_fingerprintLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_fingerprintLabel->setWordWrap(true);
    // An empty fingerprint selects the "kein TLS-Port offen" text, so the label is never blank.
    SetTlsFingerprint("");
    form->addRow(m_fingerprintLabel);

    // Becomes the dialog's own layout; adding the form to it makes the fields children of the
    // dialog.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(NewOkCancelRow(*this));
}

// Like the other setters, this one checks no range. An unsuitable number, such as the initial 0,
// is shown as it is and refused only on OK.
void CAppSettingsNetworkDlg::SetListenPort(int port) {
    m_listenPort = port;
    m_portEdit->setText(QString::number(port));
}

void CAppSettingsNetworkDlg::SetMaxClients(int maxClients) {
    m_maxClients = maxClients;
    m_maxClientsEdit->setText(QString::number(maxClients));
}

void CAppSettingsNetworkDlg::SetWebPort(int port) {
    m_webPort = port;
    m_webPortEdit->setText(QString::number(port));
}

void CAppSettingsNetworkDlg::SetTlsPort(int port) {
    m_tlsPort = port;
    m_tlsPortEdit->setText(QString::number(port));
}

void CAppSettingsNetworkDlg::SetPlainListen(bool plain) {
    m_plainListen = plain;
    m_plainCheck->setChecked(plain);
}

void CAppSettingsNetworkDlg::SetTlsFingerprint(const std::string& fingerprint) {
    m_fingerprintLabel->setText(fingerprint.empty()
                                    ? QStringLiteral("Zertifikat SHA-256: (kein TLS-Port offen)")
                                    : QStringLiteral("Zertifikat SHA-256: ") +
                                          QString::fromStdString(fingerprint));
}

void CAppSettingsNetworkDlg::accept() {
    const auto port = TakeSignedField(*m_portEdit, kMinPort, kMaxPort);
    if (!port) return;
    const auto maxClients = TakeSignedField(*m_maxClientsEdit, CAppSettings::kMinMaxClients,
                                            CAppSettings::kMaxMaxClients);
    if (!maxClients) return;
    const auto webPort =
        TakeZeroOrSignedField(*m_webPortEdit, CAppSettings::kMinWebPort, CAppSettings::kMaxWebPort);
    // Tests whether a value came back, not whether it is zero: an entry of 0 is a valid result and
    // goes on, while a refused field ends here.
    if (!webPort) return;
    const auto tlsPort =
        TakeZeroOrSignedField(*m_tlsPortEdit, CAppSettings::kMinWebPort, CAppSettings::kMaxWebPort);
    if (!tlsPort) return;
    const bool plain = m_plainCheck->isChecked();
    // Needs both the box and an accepted TLS port, so it comes after the field checks. Unticked
    // with 2324 passes, unticked with 0 is refused, and ticked with 0 passes.
    if (!plain && *tlsPort == 0) {
        ShowAppMessageBox(kPlainNeededText, MbIcon::Warning);
        m_plainCheck->setFocus(Qt::OtherFocusReason);
        return;
    }
    // No return follows from here on, so the members change together or not at all. A valid
    // listening port typed beside a client count of 65 is not stored.
    m_tlsPort = *tlsPort;
    m_plainListen = plain;
    m_listenPort = *port;
    m_maxClients = *maxClients;
    m_webPort = *webPort;
    QDialog::accept();
}

}  // namespace ostrel
