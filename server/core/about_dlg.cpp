/*
 * Builds the box in its constructor: the controls are made as children of the dialog, then placed
 * in one row, and a click on OK ends the dialog through accept().
 */
#include "server/core/about_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "server/core/halvane_images.h"

namespace ostrel {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("dialog100");
    setWindowTitle(QStringLiteral("Info über Halvane"));
    setWindowIcon(HalvaneIcon());

    auto* icon = new QLabel(this);
    icon->setObjectName("icon");
    icon->setPixmap(HalvaneIconPixmap(32));
    auto* name = new QLabel(QStringLiteral("Halvane"), this);
    name->setObjectName("name");
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName("button1");
    // As the default button, OK also answers the Enter key.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(name, 1);
    row->addWidget(ok, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    // The dialog is held at its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace ostrel
