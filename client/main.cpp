// Perolin, the desktop client of the weather-station network: one window
// that connects to the server (and again by itself after an outage) and
// shows its values, warnings and, on request, the last 24 hours as charts.
#include <QApplication>
#include <csignal>

#include "client/perolin_dlg.h"
#include "client/program_icon.h"
#include "platform/message_box.h"
#include "platform/qt_message_box.h"

int main(int argc, char** argv) {
    // Writing to a connection the server closed is an error of that write,
    // never a signal that ends the program.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Perolin"));
    QApplication::setWindowIcon(ostrel::client::ProgramIcon());
    ostrel::SetApplicationName("Perolin");
    ostrel::InstallQtMessageBoxHandler();

    ostrel::client::CPerolinDlg window;
    window.OnInitDialog();
    window.exec();
    return 0;
}
