/*
 * Turns an exception from a dialog's database work into a log line, a message box and a false
 * result, and disables a dialog's controls while it waits.
 */
#include "server/context/dialog_support.h"

#include "platform/database.h"
#include "platform/message_box.h"

namespace ostrel {

bool GuardDatabase(IServerContext& context, const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const CDBException& e) {
        context.Log("DB-Exception: \"" + e.m_strStateNativeOrigin + "\" \"" + e.m_strError + "\"",
                    kLogFailure);
        ShowMessageBox("DB-Exception: " + e.m_strError + " \n " + e.m_strStateNativeOrigin,
                       "Fehler", MbIcon::Error);
        return false;
    }
}

bool GuardAnswer(IServerContext& context, const std::exception_ptr& error) {
    if (!error) return true;
    try {
        // Rethrowing inside the guard sends a CDBException to its handler; any other type passes
        // through to the catch below, which shows a box without logging.
        return GuardDatabase(context, [&] { std::rethrow_exception(error); });
    } catch (...) {
        ShowMessageBox("An unknown error has occured!!", "Fehler", MbIcon::Error);
        return false;
    }
}

void ShowWaiting(QWidget& dialog, bool waiting) {
    for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->objectName() == QStringLiteral("button2")) continue;
        child->setEnabled(!waiting);
    }
}

}  // namespace ostrel
