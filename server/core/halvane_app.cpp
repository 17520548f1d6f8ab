#include "server/core/halvane_app.h"

#include <csignal>
#include <memory>
#include <string>

#include "common/trace.h"
#include "platform/connect_string.h"
#include "platform/database.h"
#include "platform/message_box.h"
#include "platform/qt_message_box.h"
#include "server/core/halvane_dlg.h"
#include "server/core/modal_runner.h"
#include "server/core/server_core.h"
#include "server/users/user_login_dlg.h"

namespace ostrel {
namespace {

// Removes the trace sink when the server's life ends, however it ends.
class TraceSinkScope {
public:
    explicit TraceSinkScope(CServerCore& core) {
        SetTraceSink(
            [&core](const std::string& message, int priority) { core.Log(message, priority); });
    }
    ~TraceSinkScope() { SetTraceSink({}); }
    TraceSinkScope(const TraceSinkScope&) = delete;
    TraceSinkScope& operator=(const TraceSinkScope&) = delete;
};

}  // namespace

int CHalvaneApp::Run() {
    SetApplicationName("Halvane");
    InstallQtMessageBoxHandler();
    // Writing to a client that has gone must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return RunServer();
}

int CHalvaneApp::RunServer() {
    TraceSinkScope traceSink(m_core);
    m_core.LoadFromReg();
    try {
        m_core.OpenDatabases();
    } catch (const CDBException& e) {
        ShowAppMessageBox("Die Benutzer-Datenbank kann nicht geöffnet werden.\nDatenquelle: " +
                              MaskConnectStringSecrets(m_core.GetDBConnectStrings().userDB) + "\n" +
                              e.m_strError + "\n" + e.m_strStateNativeOrigin,
                          MbIcon::Error);
        m_core.CloseDatabases();
        return 1;
    }

    std::string userName;
    std::string password;
    {
        CUserLoginDlg login(m_core);
        if (RunModal(login) != QDialog::Accepted) {
            m_core.Log("Login-Versuch wurde abgebrochen!", kLogEvent);
            m_core.CloseDatabases();
            return 0;
        }
        userName = login.GetUserName();
        password = login.GetPassword();
    }
    m_core.SetLogin(userName, password);
    m_core.Log("Benutzer-Login erfolgreich: " + userName, kLogEvent);

    auto mainWindow = std::make_unique<CHalvaneDlg>(m_core);
    m_core.SetMainWindow(mainWindow.get());
    RunModal(*mainWindow);
    m_core.ClearMainWindow();
    m_core.Log("Programmende", kLogEvent);
    m_core.CloseDatabases();
    mainWindow.reset();
    return 0;
}

}  // namespace ostrel
