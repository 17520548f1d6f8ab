// The server as the benchmarks run it, in one process: a QApplication on the
// offscreen platform, a CServerCore on SQLite files of its own (a TempEnv,
// message boxes recorded rather than shown), and its main window shown and
// listening on a free loopback port. The trace lines of records and messages
// go to the log, as in the program. Header-only; benchmarks only.
#pragma once

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "common/trace.h"
#include "server/core/core_test_support.h"
#include "server/core/halvane_dlg.h"
#include "tests/support/free_port.h"

namespace ostrel::bench {

// Qt's offscreen platform unless the caller chose one.
inline void UseOffscreenPlatform() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

// The process's resident memory now, in KiB (VmRSS; its peak is
// PeakKiB of daten_rows.h).
inline long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

class BenchServer {
public:
    // connectSuffix is appended to each SQLite connect string (driver
    // options such as "JournalMode=WAL;"). The station runs on random values.
    // beforeOpen runs before the databases open and the window shows (to
    // fill a database file, or change a setting).
    explicit BenchServer(const std::string& connectSuffix = "",
                         const std::function<void(BenchServer&)>& beforeOpen = {})
        : m_fixture(false) {
        CServerCore& core = m_fixture.core;
        core.SetListenPort(test::FreePort());
        core.SetDBConnectStrings(m_fixture.userDB + connectSuffix, m_fixture.wertDB + connectSuffix,
                                 m_fixture.logDB + connectSuffix);
        MeasurementSettings settings = core.GetMeasurementSettings();
        settings.m_Interface = 0;
        core.SetMeasurementSettings(settings);
        if (beforeOpen) beforeOpen(*this);
        m_fixture.Open();
        // The records' and messages' trace lines reach the log, as in the program.
        SetTraceSink(
            [&core](const std::string& message, int priority) { core.Log(message, priority); });
        m_window = std::make_unique<CHalvaneDlg>(core);
        core.SetMainWindow(m_window.get());
        m_window->show();
    }
    ~BenchServer() {
        SetTraceSink({});
        m_fixture.core.ClearMainWindow();
    }
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    CServerCore& Core() { return m_fixture.core; }
    CHalvaneDlg& Window() { return *m_window; }
    int Port() { return m_fixture.core.GetListenPort(); }
    std::string Path(const std::string& name) const { return m_fixture.env.Path(name); }
    std::size_t Boxes() const { return m_fixture.boxes.Boxes().size(); }

private:
    test::CoreFixture m_fixture;
    std::unique_ptr<CHalvaneDlg> m_window;
};

}  // namespace ostrel::bench
