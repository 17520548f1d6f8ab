// The guard that keeps a database error raised during a server dialog
// button's work from leaving a Qt event handler (where it would end the
// program): the error is logged at priority 2 and shown in a box, and the
// dialog stays open. The same for the answer of a database worker that a
// dialog waits for (a worker that did not answer in time is a database
// error too), and the look of a dialog while it waits. The dialogs' buttons
// come from platform/qt_dialog_support.h. UI thread only.
#pragma once

#include <QWidget>
#include <exception>
#include <functional>

#include "server/context/server_context.h"

namespace ostrel {

// Runs work; a CDBException it raises is logged as
// "DB-Exception: \"<state>\" \"<error>\"" (priority 2) and shown as
// "DB-Exception: <error> \n <state>" (caption "Fehler", error icon).
// True when work ended normally.
bool GuardDatabase(IServerContext& context, const std::function<void()>& work);

// The same for the error of a worker's answer (none: true); an error of
// another kind shows "An unknown error has occured!!".
bool GuardAnswer(IServerContext& context, const std::exception_ptr& error);

// While a dialog waits for a worker's answer, its controls are disabled but
// "Abbrechen" ("button2"), which stays usable.
void ShowWaiting(QWidget& dialog, bool waiting);

}  // namespace ostrel
