// Halvane, the weather-station server.
#include <QApplication>

#include "server/core/halvane_app.h"
#include "server/core/server_core.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The program's life is a chain of modal dialogs; the login closing must
    // not end it before the main window opens.
    QApplication::setQuitOnLastWindowClosed(false);
    // The program's one central object, built after the application object
    // and destroyed before it.
    ostrel::CServerCore core;
    ostrel::CHalvaneApp halvane(core);
    return halvane.Run();
}
