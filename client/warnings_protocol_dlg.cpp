/*
 * Sets up a read-only table view over a WarningsLogModel and a button that closes the dialog. Both
 * SetWarnings overloads pass the entries on to the model, which tells the view about the new rows,
 * so they may be called before or after the dialog is shown and more than once. SetCut touches
 * only the caption.
 */
#include "client/warnings_protocol_dlg.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace ostrel::client {

CWarningsProtocolDlg::CWarningsProtocolDlg(QWidget* parent)
    : QDialog(parent), m_model(new WarningsLogModel(this)), m_list(new QTableView) {
    setWindowTitle(QString::fromUtf8(kCaption));

    m_list->setObjectName(QStringLiteral("list1012"));
    // The model comes before the widths: without it the header has no sections to resize.
    m_list->setModel(m_model);
    const int widths[WarningsLogModel::kColumns] = {30, 125, 125, 220};
    for (int column = 0; column < WarningsLogModel::kColumns; ++column) {
        m_list->setColumnWidth(column, widths[column]);
    }
    // Clicking a title must not look like a way to sort, as the rows stay in the order received.
    m_list->horizontalHeader()->setSectionsClickable(false);
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Rows of one fixed height: the view never measures the rows' texts.
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->verticalHeader()->hide();
    m_list->setWordWrap(false);
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSortingEnabled(false);
    // Repeats the column widths from above, 504 pixels in all, and has to change with them.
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
    m_model->Append(warnings);
}

void CWarningsProtocolDlg::SetWarnings(std::vector<CWarnungData>&& warnings) {
    // A named rvalue reference is an lvalue, so without std::move the copying overload would be
    // called.
    m_model->Append(std::move(warnings));
}

void CWarningsProtocolDlg::SetCut(const WarningsCutCounts& counts) {
    // Built from kCaption and not from the current title, so a second call replaces the counts
    // instead of adding to them.
    setWindowTitle(QStringLiteral("%1 (gekürzt: die neuesten %2 von %3 Einträgen)")
                       .arg(QString::fromUtf8(kCaption))
                       .arg(counts.sent)
                       .arg(counts.total));
}

}  // namespace ostrel::client
