/*
 * Builds a fixed one-row dialog in its constructor and leaves the rest to QDialog: the widgets
 * start without a parent, and the dialog takes ownership of them once their row joins its layout.
 */
#include "client/about_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/program_icon.h"

namespace ostrel::client {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Info über Perolin"));

    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    auto* name = new QLabel(QStringLiteral("Perolin"));
    name->setObjectName(QStringLiteral("name"));

    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("button1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CAboutDlg::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    // Stretch 1 gives the name all spare width, keeping the button at the right edge.
    row->addWidget(name, 1);
    row->addWidget(ok);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
}

}  // namespace ostrel::client
