// Test helpers of the server's dialogs: find a dialog's controls by their id
// names, type into them and press them, and wait, pumping the event loop,
// until what a button asked of the workers has been answered. Header-only;
// used by the dialog tests of server/users and server/core.
#pragma once

#include <QtCore/qtestsupport_core.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <stdexcept>
#include <string>

namespace ostrel::test {

// The child of parent named name, which must exist.
template <typename T>
T& Child(QWidget& parent, const char* name) {
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return *child;
}

inline void Type(QWidget& dialog, const char* edit, const std::string& text) {
    Child<QLineEdit>(dialog, edit).setText(QString::fromStdString(text));
}

inline void Click(QWidget& dialog, const char* button) {
    Child<QAbstractButton>(dialog, button).click();
}

// Clicks the button and waits until what it asked of the workers of core
// (anything with WaitIdle) has been answered.
template <class Core>
void ClickAndWait(Core& core, QWidget& dialog, const char* button) {
    Click(dialog, button);
    core.WaitIdle();
}

// Runs the event loop until done() holds; false when a generous deadline passed.
template <typename Predicate>
bool WaitUntil(Predicate done) {
    return QTest::qWaitFor(done, 30000);
}

}  // namespace ostrel::test
