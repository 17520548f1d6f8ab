// The acquisition timer with the real Qt event loop and the real box
// handler: a box raised during a cycle waits until the cycle's handler has
// returned, and the timer goes on while the box is open and after it.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/qt_message_box.h"
#include "server/core/core_test_support.h"
#include "server/core/halvane_dlg.h"
#include "server/core/main_window_fixture.h"
#include "tests/support/sqlite_lock.h"

namespace ostrel {
namespace {

using test::CoreFixture;
using test::MainWindow;
using test::WaitUntil;

// The programs' own box handler while it lives; the previous one after.
class ScopedQtBoxes {
public:
    ScopedQtBoxes() : m_previous(SetMessageBoxHandler({})) { InstallQtMessageBoxHandler(); }
    ~ScopedQtBoxes() {
        SetDeferredBoxSink({});
        SetMessageBoxHandler(std::move(m_previous));
    }
    ScopedQtBoxes(const ScopedQtBoxes&) = delete;
    ScopedQtBoxes& operator=(const ScopedQtBoxes&) = delete;

private:
    MessageBoxHandler m_previous;
};

// Counts the cycles of a window: started (the cycle's first trace line is
// logged; the counter stands between the log and the window) and finished
// (the timer's handler has returned).
class CycleCounter : public ILogWindow {
public:
    CycleCounter(CoreFixture& f, CHalvaneDlg& window) : m_f(f), m_window(window) {
        f.core.SetMainWindow(this);
        // Connected after the window's own handler, so it runs once that returned.
        QObject::connect(&window.GetAcquisitionTimer(), &QTimer::timeout, &m_context,
                         [this] { ++finished; });
    }
    ~CycleCounter() override { m_f.core.SetMainWindow(&m_window); }
    bool HasWindowHandle() const override { return m_window.HasWindowHandle(); }
    void AddLogLine(const std::string& message, const std::string& timeText,
                    int priority) override {
        if (message == "AutoProcessData gestartet...") ++started;
        m_window.AddLogLine(message, timeText, priority);
    }
    int started = 0;
    int finished = 0;

private:
    CoreFixture& m_f;
    CHalvaneDlg& m_window;
    QObject m_context;
};

// Opens the fixture's databases; its log database gives up soon on a file
// that another program holds and is tried again after retry.
void OpenWithImpatientLog(CoreFixture& f, std::chrono::milliseconds retry) {
    f.core.SetListenPort(test::FreePort());
    f.core.SetDBConnectStrings(f.userDB, f.wertDB, f.logDB + "Timeout=50;");
    f.Open();
    f.core.GetLogManager().SetRetryInterval(retry);
}

TEST(HalvaneDlgTimerBoxes, ABoxOfACycleWaitsForItsEndAndTheTimerGoesOn) {
    CoreFixture f(false);
    OpenWithImpatientLog(f, std::chrono::milliseconds(200));
    ScopedQtBoxes qtBoxes;
    MainWindow m(f);
    CycleCounter cycles(f, m.window);

    struct SeenBox {
        std::string text;
        int started;
        int finished;
    };
    // Notes each box when it appears and closes it once two more cycles
    // have run while it was open.
    std::vector<SeenBox> seen;
    QMessageBox* open = nullptr;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        if (box != open) {
            open = box;
            seen.push_back({box->text().toStdString(), cycles.started, cycles.finished});
        }
        if (cycles.finished >= seen.back().finished + 2) {
            open = nullptr;
            box->done(QMessageBox::Ok);
        }
    });
    closer.start(10);

    m.window.SetAcquisitionPeriodMs(50);
    ASSERT_TRUE(WaitUntil([&] { return cycles.finished >= 2; }));
    ASSERT_TRUE(seen.empty()) << seen.front().text;
    {
        test::SqliteLock lock(f.env.Path("log.db"));
        ASSERT_TRUE(lock.Locked());
        ASSERT_TRUE(WaitUntil([&] { return !seen.empty(); }));
    }
    // Shown from the event loop, with no cycle half done.
    EXPECT_EQ(seen.front().text, "Datenbank-Exception");
    for (const SeenBox& box : seen) {
        EXPECT_EQ(box.started, box.finished) << box.text;
    }
    // The timer goes on while the box is open and after it, and lines reach
    // the log table again.
    ASSERT_TRUE(WaitUntil([] { return PendingDeferredBoxes() == 0; }));
    const int finishedAfterBoxes = cycles.finished;
    ASSERT_TRUE(WaitUntil([&] { return cycles.finished >= finishedAfterBoxes + 2; }));
    EXPECT_TRUE(m.window.GetAcquisitionTimer().isActive());
    EXPECT_EQ(m.window.GetAcquisitionTimer().interval(), 50);
    f.core.Log("nach der Sperre", 0);
    ASSERT_TRUE(WaitUntil([&] { return f.core.PendingCount() == 0; }));
    const auto lines = f.LogLines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), std::make_pair(std::string("nach der Sperre"), 0)),
        lines.end());
}

// The period for tests and benchmarks leaves Trigger as it is.
TEST(HalvaneDlgTimerPeriod, AShortPeriodKeepsTheTrigger) {
    CoreFixture f(false);
    f.core.SetListenPort(test::FreePort());
    f.Open();
    MainWindow m(f);
    EXPECT_EQ(m.window.GetAcquisitionTimer().interval(), 60000);
    m.window.SetAcquisitionPeriodMs(20);
    EXPECT_TRUE(m.window.GetAcquisitionTimer().isActive());
    EXPECT_EQ(m.window.GetAcquisitionTimer().interval(), 20);
    EXPECT_EQ(f.core.GetMeasurementSettings().m_Trigger, 1);
    CycleCounter cycles(f, m.window);
    EXPECT_TRUE(WaitUntil([&] { return cycles.finished >= 3; }));
}

// Lines that could not be stored while the log database was held are
// written by the log worker on its own once it answers again, with nothing
// else logged.
TEST(HalvaneDlgLogWorker, WritesWhatWaitedOnceTheDatabaseAnswers) {
    CoreFixture f(false);
    OpenWithImpatientLog(f, std::chrono::milliseconds(20));
    MainWindow m(f);

    test::SqliteLock lock(f.env.Path("log.db"));
    ASSERT_TRUE(lock.Locked());
    f.core.Log("während der Sperre", 0);
    // The worker has tried and failed: the line waits.
    ASSERT_TRUE(WaitUntil([&] { return !f.boxes.Boxes().empty(); }));
    EXPECT_GT(f.core.PendingCount(), 0u);
    lock.Release();

    ASSERT_TRUE(WaitUntil([&] { return f.core.PendingCount() == 0; }));
    const auto lines = f.LogLines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), std::make_pair(std::string("während der Sperre"), 0)),
        lines.end());
    // One box for the outage.
    EXPECT_EQ(f.boxes.Texts(), std::vector<std::string>{"Datenbank-Exception"});
}

}  // namespace
}  // namespace ostrel
