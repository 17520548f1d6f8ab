#include "client/warnings_protocol_dlg.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ostrel::client {

std::string WarningTypeText(std::int16_t type) {
    switch (type) {
        case 2:
            return "Achtung Sturm!!";
        case 1:
            return "Achtung Glatteis!!";
        default:
            return "Unbekannte Warnung";
    }
}

CWarningsProtocolDlg::CWarningsProtocolDlg(QWidget* parent)
    : QDialog(parent), m_list(new QTableWidget(0, 4)) {
    setWindowTitle(QStringLiteral("Warnungs-Protokoll"));

    m_list->setObjectName(QStringLiteral("list1012"));
    const QStringList titles{QString(), QStringLiteral("Time"), QStringLiteral("User"),
                             QStringLiteral("Message")};
    const int widths[] = {30, 125, 125, 220};
    for (int column = 0; column < 4; ++column) {
        auto* header = new QTableWidgetItem(titles[column]);
        header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_list->setHorizontalHeaderItem(column, header);
        m_list->setColumnWidth(column, widths[column]);
    }
    m_list->horizontalHeader()->setSectionsClickable(false);
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSortingEnabled(false);
    m_list->setMinimumWidth(30 + 125 + 125 + 220 + 4);

    auto* close = new QPushButton(QStringLiteral("Protokollansicht schließen"));
    close->setObjectName(QStringLiteral("button1"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &CWarningsProtocolDlg::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(close, 0, Qt::AlignHCenter);
}

void CWarningsProtocolDlg::SetWarnings(const std::vector<CWarnungData>& warnings) {
    for (const auto& warning : warnings) {
        m_warnings.push_back(warning);
        AddRow(warning);
    }
}

void CWarningsProtocolDlg::AddRow(const CWarnungData& warning) {
    const int row = m_list->rowCount();
    m_list->insertRow(row);
    const QString texts[] = {QString(), QString::fromStdString(warning.GetTimestamp()),
                             QString::fromStdString(warning.GetUser()),
                             QString::fromStdString(WarningTypeText(warning.GetTyp()))};
    for (int column = 0; column < 4; ++column) {
        auto* item = new QTableWidgetItem(texts[column]);
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_list->setItem(row, column, item);
    }
}

}  // namespace ostrel::client
