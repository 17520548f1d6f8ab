// Kestrum: the user-table tool. One modal dialog on the data source "DSN=User".
#include <QApplication>

#include "platform/message_box.h"
#include "platform/qt_message_box.h"
#include "tools/usertest/kestrum_dlg.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ostrel::SetApplicationName("Kestrum");
    ostrel::InstallQtMessageBoxHandler();
    ostrel::CKestrumDlg dialog("DSN=User");
    dialog.exec();
    return 0;
}
