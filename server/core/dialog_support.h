// Small helpers shared by the server's dialogs: the push buttons with their
// resource ids as object names, and the guard that keeps a database error
// raised during a button's work from leaving a Qt event handler (where it
// would end the program): the error is logged at priority 2 and shown in a
// box, and the dialog stays open. UI thread only.
#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>
#include <QString>
#include <functional>

#include "server/core/server_context.h"

namespace ostrel {

// A push button named "button<id>", added to layout, owned by dialog.
QPushButton* AddDialogButton(QDialog& dialog, QBoxLayout& layout, int id, const QString& text,
                             bool isDefault);

// Runs work; a CDBException it raises is logged as
// "DB-Exception: \"<state>\" \"<error>\"" (priority 2) and shown as
// "DB-Exception: <error> \n <state>" (caption "Fehler", error icon).
// True when work ended normally.
bool GuardDatabase(IServerContext& context, const std::function<void()>& work);

}  // namespace ostrel
