#include "platform/qt_message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <deque>
#include <tuple>

#include "platform/message_box.h"
#include "platform/thread_handover.h"

namespace ostrel {
namespace {

MbResult ShowOnThisThread(const MessageBoxRequest& request) {
    // Owned by the dialog in front, so that it stays above it; a window that
    // goes while the box is open takes the box with it.
    QPointer<QWidget> owner = QApplication::activeModalWidget();
    if (owner == nullptr) owner = QApplication::activeWindow();
    QPointer<QMessageBox> box = new QMessageBox(owner);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowTitle(QString::fromStdString(request.caption));
    box->setText(QString::fromStdString(request.text));
    switch (request.icon) {
        case MbIcon::Warning:
            box->setIcon(QMessageBox::Warning);
            break;
        case MbIcon::Error:
            box->setIcon(QMessageBox::Critical);
            break;
        case MbIcon::Information:
            box->setIcon(QMessageBox::Information);
            break;
        case MbIcon::Question:
            box->setIcon(QMessageBox::Question);
            break;
        case MbIcon::None:
            box->setIcon(QMessageBox::NoIcon);
            break;
    }
    MbResult result = MbResult::Ok;
    if (request.buttons == MbButtons::YesNo) {
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(QMessageBox::Yes);
        const int answer = box->exec();
        result = answer == QMessageBox::Yes ? MbResult::Yes : MbResult::No;
    } else {
        box->setStandardButtons(QMessageBox::Ok);
        box->exec();
    }
    delete box.data();  // null when its owner went while it was open
    return result;
}

using Kind = std::tuple<std::string, std::string, MbIcon>;

Kind KindOf(const MessageBoxRequest& request) {
    return {request.text, request.caption, request.icon};
}

// Boxes raised inside handlers, shown one after the other from the event
// loop. UI thread only.
class DeferredBoxes {
public:
    void Add(const MessageBoxRequest& request) {
        const Kind kind = KindOf(request);
        if (m_showing && KindOf(m_current) == kind) return;
        for (const MessageBoxRequest& queued : m_queue) {
            if (KindOf(queued) == kind) return;
        }
        m_queue.push_back(request);
        if (!m_scheduled) {
            m_scheduled = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this] { ShowQueued(); }, Qt::QueuedConnection);
        }
    }
    std::size_t Pending() const { return m_queue.size() + (m_showing ? 1 : 0); }

private:
    void ShowQueued() {
        m_scheduled = false;
        // A box on screen runs a loop of its own; the outer call shows the rest.
        if (m_showing) return;
        while (!m_queue.empty()) {
            m_current = m_queue.front();
            m_queue.pop_front();
            m_showing = true;
            ShowOnThisThread(m_current);
            m_showing = false;
        }
    }

    std::deque<MessageBoxRequest> m_queue;
    MessageBoxRequest m_current;
    bool m_showing = false;
    bool m_scheduled = false;
};

DeferredBoxes& Deferred() {
    static DeferredBoxes boxes;
    return boxes;
}

bool OnUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

// Shows the box on the UI thread and waits for its answer.
MbResult Show(const MessageBoxRequest& request) {
    if (OnUiThread()) return ShowOnThisThread(request);
    MbResult result = MbResult::Ok;
    HandOver(&result);  // the request, to the UI thread
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            TakeOver(&result);
            result = ShowOnThisThread(request);
            HandOver(&result);  // the answer, back
        },
        Qt::BlockingQueuedConnection);
    TakeOver(&result);
    return result;
}

}  // namespace

void InstallQtMessageBoxHandler() {
    SetMessageBoxHandler(Show);
    SetDeferredBoxSink([](const MessageBoxRequest& request) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            Show(request);
            return;
        }
        if (OnUiThread()) {
            Deferred().Add(request);
            return;
        }
        // A worker thread: the box joins the UI thread's deferred boxes and
        // the worker goes on without waiting for anyone to read it.
        QMetaObject::invokeMethod(
            app, [request] { Deferred().Add(request); }, Qt::QueuedConnection);
    });
}

std::size_t PendingDeferredBoxes() {
    return Deferred().Pending();
}

}  // namespace ostrel
