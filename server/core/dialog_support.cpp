/*
 * Turns a CDBException raised by the work into a log entry, an error box and the result false;
 * exceptions of other types pass on to the caller.
 */
#include "server/core/dialog_support.h"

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

}  // namespace ostrel
