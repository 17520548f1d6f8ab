#include "platform/qt_message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "platform/message_box.h"

namespace ostrel {
namespace {

MbResult ShowOnThisThread(const MessageBoxRequest& request) {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setText(QString::fromStdString(request.text));
    switch (request.icon) {
        case MbIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MbIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case MbIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MbIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MbIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    if (request.buttons == MbButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? MbResult::Yes : MbResult::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MbResult::Ok;
}

}  // namespace

void InstallQtMessageBoxHandler() {
    SetMessageBoxHandler([](const MessageBoxRequest& request) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr || QThread::currentThread() == app->thread()) {
            return ShowOnThisThread(request);
        }
        MbResult result = MbResult::Ok;
        QMetaObject::invokeMethod(
            app, [&] { result = ShowOnThisThread(request); }, Qt::BlockingQueuedConnection);
        return result;
    });
}

}  // namespace ostrel
