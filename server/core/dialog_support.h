// The guard that keeps a database error raised during a server dialog
// button's work from leaving a Qt event handler (where it would end the
// program): the error is logged at priority 2 and shown in a box, and the
// dialog stays open. The dialogs' buttons come from
// platform/qt_dialog_support.h. UI thread only.
#pragma once

#include <functional>

#include "server/core/server_context.h"

namespace ostrel {

// Runs work; a CDBException it raises is logged as
// "DB-Exception: \"<state>\" \"<error>\"" (priority 2) and shown as
// "DB-Exception: <error> \n <state>" (caption "Fehler", error icon).
// True when work ended normally.
bool GuardDatabase(IServerContext& context, const std::function<void()>& work);

}  // namespace ostrel
