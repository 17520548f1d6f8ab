#include "server/settings/app_settings_network_dlg.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "platform/qt_dialog_support.h"
#include "server/settings/dlg_int_field.h"

namespace ostrel {

CAppSettingsNetworkDlg::CAppSettingsNetworkDlg(QWidget* parent)
    : QDialog(parent), m_portEdit(new QLineEdit) {
    setWindowTitle(QStringLiteral("Netzwerk"));

    static const QRegularExpression digits(QStringLiteral("^\\d*$"));
    m_portEdit->setObjectName(QStringLiteral("edit1017"));
    m_portEdit->setValidator(new QRegularExpressionValidator(digits, m_portEdit));
    m_portEdit->setAlignment(Qt::AlignCenter);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Listen-Port"), m_portEdit);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(NewOkCancelRow(*this));

    m_portEdit->setText(QString::number(m_listenPort));
}

void CAppSettingsNetworkDlg::SetListenPort(int port) {
    m_listenPort = port;
    m_portEdit->setText(QString::number(port));
}

void CAppSettingsNetworkDlg::accept() {
    const auto port = TakeSignedField(*m_portEdit, kMinPort, kMaxPort);
    if (!port) return;
    m_listenPort = *port;
    QDialog::accept();
}

}  // namespace ostrel
