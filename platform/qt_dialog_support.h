// The push buttons that our dialogs share: each named "button<id>" after its
// resource id (the tests and the dialogs' callers find them by that name),
// and the usual "OK"/"Abbrechen" pair as a row or a column. "Abbrechen"
// rejects the dialog. The dialog owns every button (through Qt's parent) and
// must outlive nothing here. UI thread only.
#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>
#include <QString>
#include <functional>

namespace ostrel {

// A push button named "button<id>", created as a child of dialog (so it joins
// the focus chain now) and added to layout.
QPushButton* AddDialogButton(QDialog& dialog, QBoxLayout& layout, int id, const QString& text,
                             bool isDefault);

// A row to place below the fields: a stretch, the default button okText
// ("button<okId>") and "Abbrechen" ("button2"). The buttons join the dialog
// where the caller adds the row to the dialog's layout, behind the fields in
// the focus chain. OK runs onOk; without it, OK accepts the dialog (the
// dialog's own accept() override, if any).
QHBoxLayout* NewOkCancelRow(QDialog& dialog, const QString& okText = QStringLiteral("OK"),
                            int okId = 1, std::function<void()> onOk = nullptr);

// A column to place beside the fields: the default button "OK" ("button1"),
// "Abbrechen" ("button2") and a stretch below them. The buttons are the
// dialog's children from the start (see AddDialogButton). OK runs onOk.
QVBoxLayout* NewOkCancelColumn(QDialog& dialog, std::function<void()> onOk);

}  // namespace ostrel
