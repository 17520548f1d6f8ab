// Waiting in tests that run the Qt event loop: WaitUntil pumps the loop until
// a condition holds or a generous deadline passes, and BoxCloser closes every
// message box that comes up, noting its text and owner. Header-only; the
// test's thread must be the one running Qt.
#pragma once

#include <QtCore/qtestsupport_core.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::test {

inline constexpr int kDeadlineMs = 30000;

// Pumps the event loop until done() holds; false when the deadline passed.
inline bool WaitUntil(const std::function<bool()>& done, int deadlineMs = kDeadlineMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > deadlineMs) return false;
        QTest::qWait(5);
    }
    return true;
}

// Closes every message box that comes up (also inside another box's loop),
// noting its text and its owner.
class BoxCloser {
public:
    BoxCloser() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            texts.push_back(box->text().toStdString());
            owners.push_back(box->parentWidget());
            box->done(QMessageBox::Ok);
        });
        m_timer.start(10);
    }
    std::vector<std::string> texts;
    std::vector<QWidget*> owners;

private:
    QTimer m_timer;
};

}  // namespace ostrel::test
