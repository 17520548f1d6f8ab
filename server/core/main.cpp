// Halvane, the weather-station server; `halvane --service` runs it without a
// window (no widget is created, no display needed).
#include <QApplication>
#include <QCoreApplication>

#include "server/core/halvane_app.h"
#include "server/core/halvane_service.h"
#include "server/core/server_core.h"

int main(int argc, char** argv) {
    if (ostrel::IsServiceCommandLine(argc, argv)) {
        QCoreApplication app(argc, argv);
        // The program's one central object, built after the application
        // object and destroyed before it.
        ostrel::CServerCore core;
        ostrel::CHalvaneService service(core);
        return service.Run();
    }
    QApplication app(argc, argv);
    // The program's life is a chain of modal dialogs; the login closing must
    // not end it before the main window opens.
    QApplication::setQuitOnLastWindowClosed(false);
    ostrel::CServerCore core;
    ostrel::CHalvaneApp halvane(core);
    return halvane.Run();
}
