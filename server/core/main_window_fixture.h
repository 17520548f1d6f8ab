// Test helpers for the server's main window: a free port to listen on
// (tests/support/free_port.h), and a CHalvaneDlg on a CoreFixture's core,
// set as its log window and shown, with the lines its list shows.
// Header-only; used by the *_test.cpp files of server/core.
#pragma once

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <string>
#include <vector>

#include "server/core/core_test_support.h"
#include "server/core/halvane_dlg.h"
#include "tests/support/free_port.h"

namespace ostrel::test {

// The main window of a fixture's core, set as the log window and shown.
class MainWindow {
public:
    explicit MainWindow(CoreFixture& f) : m_f(f), window(f.core) {
        f.core.SetMainWindow(&window);
        window.show();
    }
    ~MainWindow() { m_f.core.ClearMainWindow(); }

    std::vector<std::string> Messages() {
        std::vector<std::string> messages;
        QTreeWidget& list = window.GetLogList();
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            messages.push_back(list.topLevelItem(i)->text(2).toStdString());
        }
        return messages;
    }

    // The window's lines without the trace lines (priority 4).
    std::vector<std::string> Events() {
        std::vector<std::string> messages;
        QTreeWidget& list = window.GetLogList();
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list.topLevelItem(i);
            if (item->data(0, Qt::UserRole).toInt() != 4)
                messages.push_back(item->text(2).toStdString());
        }
        return messages;
    }

private:
    CoreFixture& m_f;

public:
    CHalvaneDlg window;
};

}  // namespace ostrel::test
