// Test helpers of the server's frame and dialogs: a real CServerCore on
// SQLite files of its own (under a TempEnv), with every message box
// recorded, and small helpers to find a dialog's controls by their id
// names. Header-only; used by the *_test.cpp files of server/core and the
// dialog tests of server/users.
#pragma once

#include <QtCore/qtestsupport_core.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QWidget>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_box.h"
#include "server/core/server_core.h"
#include "server/storage/log_test_support.h"
#include "tests/support/temp_env.h"

namespace ostrel::test {

// A core whose three databases are fresh SQLite files. The measurement
// interface is "Maske", so no reader thread changes the seven values: a
// test sets them through the reader's setters.
class CoreFixture {
public:
    explicit CoreFixture(bool open = true) {
        core.LoadFromReg();
        // No web page unless a test asks for one on a port of its own: tests
        // run side by side and would all want the default port.
        core.SetWebPort(0);
        userDB = SqliteConnect(env.Path("user.db"));
        wertDB = SqliteConnect(env.Path("wert.db"));
        logDB = SqliteConnect(env.Path("log.db"));
        core.SetDBConnectStrings(userDB, wertDB, logDB);
        MeasurementSettings settings = core.GetMeasurementSettings();
        settings.m_Interface = 1;
        core.SetMeasurementSettings(settings);
        if (open) Open();
    }
    ~CoreFixture() {
        core.ClearMainWindow();
        core.CloseDatabases();
    }
    CoreFixture(const CoreFixture&) = delete;
    CoreFixture& operator=(const CoreFixture&) = delete;

    void Open() {
        core.OpenDatabases();
        // The log and measured-value databases have opened on their workers.
        core.WaitIdle();
        boxes.Clear();
    }

    // Adds a user the way the user tool does, through a core of its own that
    // reads the saved settings (SaveToReg first); its boxes are cleared.
    void AddUserThroughSavedSettings(const std::string& name, const std::string& password,
                                     int rights) {
        CServerCore setup;
        setup.LoadFromReg();
        setup.OpenDatabases();
        setup.GetUserManager().AddUser(name, password, rights);
        setup.CloseDatabases();
        boxes.Clear();
    }

    // [LogTab] as (message, priority), in order, once the workers are idle.
    std::vector<std::pair<std::string, int>> LogLines() {
        core.WaitIdle();
        std::vector<std::pair<std::string, int>> lines;
        for (const LogRow& row : ReadLogRows(logDB)) lines.emplace_back(row.message, row.priority);
        return lines;
    }
    // The [LogTab] lines whose priority is not 4 (trace).
    std::vector<std::pair<std::string, int>> EventLines() {
        std::vector<std::pair<std::string, int>> lines;
        for (auto& line : LogLines()) {
            if (line.second != 4) lines.push_back(line);
        }
        return lines;
    }

    TempEnv env;
    MessageBoxRecorder boxes;
    CServerCore core;
    std::string userDB;
    std::string wertDB;
    std::string logDB;
};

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

// Clicks the button and waits until what it asked of the workers has been
// answered.
inline void ClickAndWait(CServerCore& core, QWidget& dialog, const char* button) {
    Click(dialog, button);
    core.WaitIdle();
}

// Runs the event loop until done() holds; false when a generous deadline passed.
template <typename Predicate>
bool WaitUntil(Predicate done) {
    return QTest::qWaitFor(done, 30000);
}

}  // namespace ostrel::test
