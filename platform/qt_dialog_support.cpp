/*
 * Builds dialog buttons and the OK/cancel pair, as a row or as a column. Both pairs get their
 * signals from ConnectOkCancel and differ in when the buttons become children of the dialog: the
 * column's at once, the row's when its layout is taken over. That moment decides their place in
 * the focus chain.
 */
#include "platform/qt_dialog_support.h"

#include <utility>

namespace ostrel {
namespace {

QPushButton* NewDialogButton(int id, const QString& text, bool isDefault, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("button%1").arg(id));
    button->setDefault(isDefault);
    return button;
}

void ConnectOkCancel(QDialog& dialog, QPushButton& ok, QPushButton& cancel,
                     std::function<void()> onOk) {
    if (onOk) {
        // The dialog is the context object, so the connection ends with it and onOk is not run
        // afterwards. What onOk captures must live as long as the dialog.
        QObject::connect(&ok, &QPushButton::clicked, &dialog, [onOk = std::move(onOk)] { onOk(); });
    } else {
        // accept is virtual, so a derived dialog's override runs.
        QObject::connect(&ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    }
    QObject::connect(&cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
}

}  // namespace

QPushButton* AddDialogButton(QDialog& dialog, QBoxLayout& layout, int id, const QString& text,
                             bool isDefault) {
    QPushButton* button = NewDialogButton(id, text, isDefault, &dialog);
    layout.addWidget(button);
    return button;
}

QHBoxLayout* NewOkCancelRow(QDialog& dialog, const QString& okText, int okId,
                            std::function<void()> onOk) {
    // No parent yet: the layout that takes the row gives the buttons to the
    // dialog, so they follow the fields in the focus chain.
    QPushButton* ok = NewDialogButton(okId, okText, true, nullptr);
    QPushButton* cancel = NewDialogButton(2, QStringLiteral("Abbrechen"), false, nullptr);
    ConnectOkCancel(dialog, *ok, *cancel, std::move(onOk));

    // Until the caller adds the row to the dialog's layout, nothing owns the two buttons.
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

QVBoxLayout* NewOkCancelColumn(QDialog& dialog, std::function<void()> onOk) {
    auto* column = new QVBoxLayout;
    // OK is created before the cancel button so that it comes first in the focus chain.
    QPushButton* ok = AddDialogButton(dialog, *column, 1, QStringLiteral("OK"), true);
    QPushButton* cancel = AddDialogButton(dialog, *column, 2, QStringLiteral("Abbrechen"), false);
    column->addStretch(1);
    ConnectOkCancel(dialog, *ok, *cancel, std::move(onOk));
    return column;
}

}  // namespace ostrel
