#include "server/core/halvane_app.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <csignal>
#include <memory>
#include <string>

#include "platform/message_box.h"
#include "platform/qt_message_box.h"
#include "platform/qt_termination_signals.h"
#include "server/context/modal_runner.h"
#include "server/core/halvane_dlg.h"
#include "server/core/server_core.h"
#include "server/core/server_start.h"
#include "server/core/single_instance.h"
#include "server/users/user_login_dlg.h"

namespace ostrel {

int CHalvaneApp::Run() {
    SetApplicationName("Halvane");
    InstallQtMessageBoxHandler();
    // Writing to a client that has gone must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // One Halvane per settings file: a second one says so in a box and ends.
    const std::unique_ptr<CInstanceLock> lock = ClaimHalvaneInstance();
    if (lock == nullptr) return 1;
    return RunServer();
}

int CHalvaneApp::RunServer() {
    TraceSinkScope traceSink(m_core);
    // SIGTERM and SIGINT end the program in order: a box shown now closes,
    // the dialog that runs closes as if cancelled (a login) or ended (the
    // main window), and a start-up step that was showing a box goes no
    // further.
    CTerminationSignals termination;
    QPointer<QDialog> running;
    bool terminated = false;
    QObject::connect(&termination, &CTerminationSignals::Requested, [&running, &terminated] {
        terminated = true;
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->done(QDialog::Rejected);
        if (running != nullptr) running->done(QDialog::Rejected);
    });
    m_core.LoadFromReg();
    if (terminated) return 0;
    if (!OpenServerDatabases(m_core)) return 1;
    if (terminated) {
        m_core.CloseDatabases("Programmende");
        return 0;
    }

    std::string userName;
    std::string password;
    {
        CUserLoginDlg login(m_core);
        running = &login;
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
    running = mainWindow.get();
    RunModal(*mainWindow);
    // The network stops first: what clients were told is what was done.
    mainWindow->GetServer().StopInOrder();
    m_core.ClearMainWindow();
    m_core.CloseDatabases("Programmende");
    mainWindow.reset();
    return 0;
}

}  // namespace ostrel
