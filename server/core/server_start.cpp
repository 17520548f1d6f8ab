/*
 * Routes trace lines to one core's log for the length of a scope, and turns a failed database
 * opening into an error box and a false result.
 */
#include "server/core/server_start.h"

#include <string>

#include "common/trace.h"
#include "platform/connect_string.h"
#include "platform/database.h"
#include "platform/message_box.h"
#include "server/core/server_core.h"

namespace ostrel {

TraceSinkScope::TraceSinkScope(CServerCore& core) {
    SetTraceSink(
        [&core](const std::string& message, int priority) { core.Log(message, priority); });
}

TraceSinkScope::~TraceSinkScope() {
    // Drops the lambda, which holds the core by reference: the core must outlive this object.
    SetTraceSink({});
}

bool OpenServerDatabases(CServerCore& core) {
    // Only CDBException is handled here; other exceptions pass to the caller.
    try {
        core.OpenDatabases();
        return true;
    } catch (const CDBException& e) {
        ShowAppMessageBox("Die Benutzer-Datenbank kann nicht geöffnet werden.\nDatenquelle: " +
                              MaskConnectStringSecrets(core.GetDBConnectStrings().userDB) + "\n" +
                              e.m_strError + "\n" + e.m_strStateNativeOrigin,
                          MbIcon::Error);
        core.CloseDatabases();
        return false;
    }
}

}  // namespace ostrel
