#include "server/settings/app_settings_network_dlg.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/qt_dialog_support.h"
#include "platform/qt_int_field.h"
#include "server/settings/app_settings.h"

namespace ostrel {

CAppSettingsNetworkDlg::CAppSettingsNetworkDlg(QWidget* parent)
    : QDialog(parent),
      m_portEdit(NewDigitsField("edit1017")),
      m_maxClientsEdit(NewDigitsField("edit1024")),
      m_webPortEdit(NewDigitsField("edit1026")) {
    setWindowTitle(QStringLiteral("Netzwerk"));
    m_portEdit->setText(QString::number(m_listenPort));
    m_maxClientsEdit->setText(QString::number(m_maxClients));
    m_webPortEdit->setText(QString::number(m_webPort));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Listen-Port"), m_portEdit);
    form->addRow(QStringLiteral("Max. Clients"), m_maxClientsEdit);
    form->addRow(QStringLiteral("Web-Port (0 = aus)"), m_webPortEdit);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(NewOkCancelRow(*this));
}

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

void CAppSettingsNetworkDlg::accept() {
    const auto port = TakeSignedField(*m_portEdit, kMinPort, kMaxPort);
    if (!port) return;
    const auto maxClients = TakeSignedField(*m_maxClientsEdit, CAppSettings::kMinMaxClients,
                                            CAppSettings::kMaxMaxClients);
    if (!maxClients) return;
    const auto webPort =
        TakeZeroOrSignedField(*m_webPortEdit, CAppSettings::kMinWebPort, CAppSettings::kMaxWebPort);
    if (!webPort) return;
    m_listenPort = *port;
    m_maxClients = *maxClients;
    m_webPort = *webPort;
    QDialog::accept();
}

}  // namespace ostrel
