/*
 * Runs the server's main window against a test core and checks what comes out in the list, the
 * log, the databases, the saved settings and the sockets. In most tests a CoreFixture gets a free
 * port, then a MainWindow shows the window on it; the start line is then item 0 of the list and
 * the test's own lines begin at index 1. Menu tests trigger an action while a ScopedModalRunner
 * stands in for the user: its callback checks and fills the dialog and hands back its result.
 * Whatever the server reads at its start, such as the port and the client limit, has to be set on
 * the core before the window is shown.
 */
#include "server/core/halvane_dlg.h"

#include <QtCore/qtestsupport_core.h>
#include <QtWidgets/qtestsupport_widgets.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QHostAddress>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeWidget>
#include <limits>

#include "server/context/modal_runner.h"
#include "server/core/about_dlg.h"
#include "server/core/core_test_support.h"
#include "server/core/halvane_images.h"
#include "server/core/main_window_fixture.h"
#include "server/settings/app_settings.h"
#include "server/settings/app_settings_dbs_dlg.h"
#include "server/settings/app_settings_measurement_dlg.h"
#include "server/settings/app_settings_mqtt_dlg.h"
#include "server/settings/app_settings_network_dlg.h"
#include "server/settings/app_settings_sources_dlg.h"
#include "server/users/user_management_dlg.h"

namespace ostrel {
namespace {

using test::Child;
using test::CoreFixture;
using test::FreePort;
using test::MainWindow;
using test::WaitUntil;

// The common ground of the window tests: a core with open databases and a port of its own. The
// fixture outlives the test body, so the core outlives each window that a test creates on it.
class HalvaneDlgTest : public ::testing::Test {
protected:
    // false leaves the databases closed at first, so the port is in place before Open() and well
    // before a window listens on it. A free port for each test keeps it clear of ports already in
    // use.
    HalvaneDlgTest() : f(false) {
        f.core.SetListenPort(FreePort());
        f.Open();
    }
    CoreFixture f;
};

// The window is built but not shown, so this covers what the constructor alone sets up.
TEST_F(HalvaneDlgTest, WindowListAndMenu) {
    CHalvaneDlg window(f.core);
    EXPECT_EQ(window.windowTitle(), "Halvane");
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window.windowIcon().isNull());

    QTreeWidget& list = window.GetLogList();
    ASSERT_EQ(list.columnCount(), 3);
    // Titles and the least width of each column (the icon column is exact).
    const std::vector<std::pair<QString, int>> columns = {
        {"", 30}, {"Time", 125}, {"Message", 280}};
    // Lower bounds only: a wide font can push "Time" beyond 125, and "Message" takes the width
    // that the others leave.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(list.headerItem()->text(c), columns[c].first);
        EXPECT_GE(list.columnWidth(c), columns[c].second) << c;
    }
    EXPECT_EQ(list.columnWidth(0), 30);
    // Together with the disabled sorting this keeps the rows in order of arrival, which the tests
    // that address lines by index rely on.
    EXPECT_FALSE(list.header()->sectionsClickable());
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(list.isSortingEnabled());

    // Every menu with its items; "-" is a separator, the number the command.
    std::vector<std::pair<QString, std::vector<std::pair<QString, int>>>> menus;
    for (QAction* top : window.GetMenuBar().actions()) {
        std::vector<std::pair<QString, int>> items;
        for (QAction* item : top->menu()->actions()) {
            // A separator is reduced to "-" and 0, so one comparison covers titles, commands,
            // order and the place of the separators.
            items.emplace_back(item->isSeparator() ? QString("-") : item->text(),
                               item->isSeparator() ? 0 : item->data().toInt());
        }
        menus.emplace_back(top->text(), items);
    }
    // Command 101 stands in the help menu twice; both entries open the same box, see
    // BothAboutItemsShowTheAboutBox.
    const decltype(menus) expected = {
        {"&Datei", {{"-", 0}, {"B&eenden", 130}}},
        {"&Optionen",
         {{"&Benutzerverwaltung", 132},
          {"-", 0},
          {"&Messwertabfrage", 133},
          {"&Netzwerk", 134},
          {"&Einstellungen DB", 135},
          {"Messwert-&Quellen", 138},
          {"MQ&TT", 140}}},
        {"&Hilfe",
         {{"&Info", 101}, {"-", 0}, {"&Hilfe", 137}, {"-", 0}, {"&Info über Halvane...", 101}}},
    };
    EXPECT_EQ(menus, expected);
    // Nothing runs before the window is shown.
    EXPECT_FALSE(window.HasWindowHandle());
    // Timer and socket exist from construction on, but they stay idle until the first showing.
    EXPECT_FALSE(window.GetAcquisitionTimer().isActive());
    EXPECT_FALSE(window.GetListenSocket().isListening());
}

TEST_F(HalvaneDlgTest, OpeningShowsTheFirstLineStartsTimerAndListening) {
    // Set before the showing, because the listening socket keeps the limit it was started with.
    f.core.SetMaxClients(3);
    CHalvaneDlg window(f.core);
    f.core.SetMainWindow(&window);
    f.core.Log("Vor dem Fenster", 0);  // the window is set but not open yet
    window.show();
    QTreeWidget& list = window.GetLogList();
    // Only the start line is there: the line logged before the showing went to the log table but
    // not to the list.
    ASSERT_EQ(list.topLevelItemCount(), 1);
    EXPECT_EQ(list.topLevelItem(0)->text(2), "Programm erfolgreich gestartet!");
    EXPECT_EQ(list.topLevelItem(0)->text(1).size(), 20);  // "dd.mm.yyyy  hh:mm:ss"
    // The icon is compared by its pixels, as the expected pixmap comes from a separate call.
    EXPECT_EQ(list.topLevelItem(0)->icon(0).pixmap(20, 20).toImage(),
              LogPrioritySymbol(0).toImage());
    const auto lines = f.EventLines();
    // Opening the fixture may have logged lines of its own, so the two expected ones are looked up
    // from the end.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], std::make_pair(std::string("Vor dem Fenster"), 0));
    EXPECT_EQ(lines.back(), std::make_pair(std::string("Programm erfolgreich gestartet!"), 0));

    // Trigger 1: one minute, and no cycle at once.
    EXPECT_TRUE(window.GetAcquisitionTimer().isActive());
    // Trigger 1 gives 1 * 60000 ms. The list holding nothing but the start line shows that no
    // cycle ran at the showing itself.
    EXPECT_EQ(window.GetAcquisitionTimer().interval(), 60000);
    EXPECT_EQ(window.GetTimerStartCount(), 1);
    EXPECT_TRUE(window.GetListenSocket().isListening());
    EXPECT_EQ(window.GetListenSocket().serverPort(), f.core.GetListenPort());
    EXPECT_EQ(window.GetListenSocket().MaxClients(), 3);

    // A second showing does not start anything again.
    window.hide();
    // show() delivers a second show event; the start count of 1 and the single line prove that the
    // start is bound to the first one.
    window.show();
    EXPECT_EQ(window.GetTimerStartCount(), 1);
    EXPECT_EQ(list.topLevelItemCount(), 1);
    // The window is destroyed before the fixture, so the core has to let go of it here; otherwise
    // it would keep a pointer to a dead window.
    f.core.ClearMainWindow();
}

// Another program holds the client port: the window says so in a box, as
// its log does, and records on.
TEST_F(HalvaneDlgTest, APortHeldByAnotherIsShownInABox) {
    QTcpServer holder;
    // Takes the very port the core is set to, so that the window's own attempt to listen must
    // fail.
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, static_cast<quint16>(f.core.GetListenPort())));
    // Drops boxes from the setup, so that the count of 1 below belongs to this showing.
    f.boxes.Clear();
    CHalvaneDlg window(f.core);
    f.core.SetMainWindow(&window);
    window.show();
    // The box need not be there when show() returns, so the event loop gets time to bring it.
    ASSERT_TRUE(WaitUntil([&] { return !f.boxes.Texts().empty(); }));
    const std::string prefix =
        "Netz: Port " + std::to_string(f.core.GetListenPort()) + " kann nicht geöffnet werden: ";
    ASSERT_EQ(f.boxes.Texts().size(), 1u);
    // rfind with position 0 tests for "begins with". The rest of the text is the reason for the
    // failure and is left open, because its wording depends on the system.
    EXPECT_EQ(f.boxes.Texts()[0].rfind(prefix, 0), 0u) << f.boxes.Texts()[0];
    EXPECT_EQ(f.boxes.Boxes()[0].icon, MbIcon::Error);
    const auto lines = f.EventLines();
    // The log carries exactly the text of the box, with priority 2.
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::make_pair(f.boxes.Texts()[0], 2)),
              lines.end());
    EXPECT_FALSE(window.GetListenSocket().isListening());
    // Measuring does not depend on the port: the timer runs although no client can connect.
    EXPECT_TRUE(window.GetAcquisitionTimer().isActive());
    f.core.ClearMainWindow();
}

TEST_F(HalvaneDlgTest, The501stLineDropsTheOldestWhileTheTableKeepsAll) {
    MainWindow m(f);
    // With the start line this makes 501 lines, one too many for the list. The start line drops
    // out and "Zeile 1" moves to the front.
    for (int i = 1; i <= CHalvaneDlg::kMaxLogLines; ++i)
        f.core.Log("Zeile " + std::to_string(i), 0);
    const auto shown = m.Messages();
    ASSERT_EQ(shown.size(), 500u);
    EXPECT_EQ(shown.front(), "Zeile 1");
    EXPECT_EQ(shown.back(), "Zeile 500");
    f.core.Log("Zeile 501", 2);
    EXPECT_EQ(m.Messages().size(), 500u);
    EXPECT_EQ(m.Messages().front(), "Zeile 2");
    EXPECT_EQ(m.Messages().back(), "Zeile 501");

    // Waits until the core has finished its pending work, so that the rows read next include the
    // last lines.
    ASSERT_TRUE(f.core.WaitIdle());
    const auto rows = test::ReadLogRows(f.logDB);
    std::vector<std::string> stored;
    for (const auto& row : rows) stored.push_back(row.message);
    const auto first = std::find(stored.begin(), stored.end(), "Programm erfolgreich gestartet!");
    ASSERT_NE(first, stored.end());
    // The start line plus "Zeile 1" to "Zeile 501" make 502 rows: the limit of 500 applies to the
    // list, not to the table.
    EXPECT_EQ(stored.end() - first, 502);
    EXPECT_EQ(stored.back(), "Zeile 501");
    // The window shows the same time text that the table stores.
    QTreeWidget& list = m.window.GetLogList();
    EXPECT_EQ(list.topLevelItem(499)->text(1).toStdString(), rows.back().timestamp);

    // The newest line is scrolled into view.
    const QRect last = list.visualItemRect(list.topLevelItem(499));
    EXPECT_TRUE(list.viewport()->rect().intersects(last));
    // If the first row were visible too, the list would be showing everything and the check above
    // would prove nothing about scrolling.
    EXPECT_FALSE(list.viewport()->rect().intersects(list.visualItemRect(list.topLevelItem(0))));
}

// Counts the paintings of a widget.
class PaintCounter : public QObject {
public:
    // An event filter sees the widget's events before the widget does, so the widget under test
    // needs no subclass.
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        // Counts paint events, not the lines drawn in them; a painting of ten new lines counts as
        // one.
        if (event->type() == QEvent::Paint) ++paints;
        // false passes the event on, so the widget still paints as usual.
        return false;
    }
    int paints = 0;
};

TEST_F(HalvaneDlgTest, ABurstOfLinesIsPaintedOnce) {
    MainWindow m(f);
    QTreeWidget& list = m.window.GetLogList();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m.window));
    // Lets the paintings caused by the showing and by the start line pass before counting begins.
    // Twice the repaint delay leaves room for a late timer.
    QTest::qWait(2 * CHalvaneDlg::kLogRepaintMs);
    // The rows of an item view are drawn on its viewport, so that is the widget to watch, not the
    // list itself.
    PaintCounter counter(*list.viewport());
    // A request's lines, with the event loop running between them.
    for (int i = 0; i < 10; ++i) {
        // Goes straight to the window, past the core's log. GetLogList() must not be called in
        // this loop, because it moves waiting lines into the list at once; that is why the
        // reference was fetched earlier.
        m.window.AddLogLine("Zeile " + std::to_string(i), "t", 4);
        QCoreApplication::processEvents();
    }
    // The delay counts from the first line, so this expects the ten rounds to finish within
    // kLogRepaintMs.
    EXPECT_EQ(counter.paints, 0);
    // Then they join the list together and it is painted, once, with all of them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }));
    // The start line and the ten lines of the burst.
    EXPECT_EQ(list.topLevelItemCount(), 11);
    // A second painting, for instance one per line, would show up during this extra wait.
    QTest::qWait(2 * CHalvaneDlg::kLogRepaintMs);
    EXPECT_EQ(counter.paints, 1);
    // A list left with updates switched off would stop painting later lines.
    EXPECT_TRUE(list.updatesEnabled());
}

TEST_F(HalvaneDlgTest, EachPriorityShowsItsOwnSymbol) {
    MainWindow m(f);
    std::vector<QImage> images;
    for (int priority = 0; priority < kLogPrioritySymbolCount; ++priority) {
        m.window.AddLogLine("p", "t", priority);
        // GetLogList() brings the line just added into the list without waiting for the repaint
        // timer. The start line holds index 0, so priority p sits at p + 1.
        QTreeWidgetItem* item = m.window.GetLogList().topLevelItem(priority + 1);
        const QPixmap symbol = LogPrioritySymbol(priority);
        EXPECT_EQ(symbol.size(), QSize(20, 20));
        EXPECT_EQ(item->icon(0).pixmap(20, 20).toImage(), symbol.toImage()) << priority;
        // Compares with the symbols of the lower priorities, so after the loop each pair has been
        // found different.
        for (const QImage& other : images) EXPECT_NE(other, symbol.toImage()) << priority;
        images.push_back(symbol.toImage());
    }
    // Lines of one priority share one symbol; none is drawn anew per line.
    m.window.AddLogLine("p", "t", 2);
    m.window.AddLogLine("p", "t", 2);
    QTreeWidget& list = m.window.GetLogList();
    // Copies of one QIcon share their cache key, while icons built separately differ. Items 6 and
    // 7 are the two lines just added and item 3 is the loop's line of priority 2; item 1 has
    // priority 0 and so a different icon.
    EXPECT_EQ(list.topLevelItem(6)->icon(0).cacheKey(), list.topLevelItem(7)->icon(0).cacheKey());
    EXPECT_EQ(list.topLevelItem(6)->icon(0).cacheKey(), list.topLevelItem(3)->icon(0).cacheKey());
    EXPECT_NE(list.topLevelItem(6)->icon(0).cacheKey(), list.topLevelItem(1)->icon(0).cacheKey());
    // A priority without a symbol still gives a line, only with an empty icon. It is item 8, after
    // the start line, the five from the loop and the two above.
    m.window.AddLogLine("p", "t", 7);
    EXPECT_TRUE(m.window.GetLogList().topLevelItem(8)->icon(0).isNull());
    // -1 and 5 are the nearest values outside the valid range 0 to 4.
    EXPECT_TRUE(LogPrioritySymbol(-1).isNull());
    EXPECT_TRUE(LogPrioritySymbol(5).isNull());
}

// The pixels of one cell of the list, as the view draws it.
QImage CellImage(QTreeWidget& list, QTreeWidgetItem* item, int column) {
    // This is the rectangle of the whole row; the next two lines cut it down to one column.
    QRect cell = list.visualItemRect(item);
    // setLeft keeps the right edge and so changes the width, which is why setWidth has to come
    // after it. The header supplies the position in viewport coordinates, the same that grab()
    // expects.
    cell.setLeft(list.header()->sectionViewportPosition(column));
    cell.setWidth(list.columnWidth(column));
    return list.viewport()->grab(cell).toImage();
}

// True when the time column shows the whole text of the item: its cell looks
// the same as in a column far wider (a cut text would end in an ellipsis).
bool ShowsWholeTime(QTreeWidget& list, QTreeWidgetItem* item) {
    const int width = list.columnWidth(1);
    const QImage asShown = CellImage(list, item, 1);
    // The column is widened by 300 and the picture then cropped to the old width. With 125 pixels,
    // for example, the first 125 of 425 are compared, so only a difference in the drawn text
    // counts.
    list.setColumnWidth(1, width + 300);
    const QImage wide = CellImage(list, item, 1).copy(0, 0, width, asShown.height());
    // Puts the width back, so that the check leaves the list as it found it and can be repeated
    // for the next item.
    list.setColumnWidth(1, width);
    return asShown == wide;
}

TEST_F(HalvaneDlgTest, TimeColumnShowsTheWholeTimeInTheListsFont) {
    MainWindow m(f);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m.window));
    // Every digit in every place: whichever is widest in the font fits.
    for (char digit = '0'; digit <= '9'; ++digit) {
        std::string time = "00.00.0000  00:00:00";
        // Digit 7, for example, turns the pattern into "77.77.7777  77:77:77". It need not be a
        // real time, since only its width matters.
        std::replace(time.begin(), time.end(), '0', digit);
        m.window.AddLogLine("Zeile", time, 0);
    }
    QTreeWidget& list = m.window.GetLogList();
    ASSERT_EQ(list.topLevelItemCount(), 11);
    const auto allShowWhole = [&] {
        // Starts at 1 to leave out the start line, whose time is the real one and differs from run
        // to run.
        for (int i = 1; i < list.topLevelItemCount(); ++i) {
            if (!ShowsWholeTime(list, list.topLevelItem(i))) return false;
        }
        return true;
    };
    EXPECT_GE(list.columnWidth(1), 125);
    EXPECT_TRUE(allShowWhole());

    // A larger font widens the column, and the text still fits; the width the
    // window had before would cut it.
    const int before = list.columnWidth(1);
    QFont large = m.window.font();
    large.setPointSizeF(large.pointSizeF() * 2);
    // The new font reaches the window as a change event, and the column must have its new width by
    // the time setFont returns.
    m.window.setFont(large);
    EXPECT_GT(list.columnWidth(1), before);
    EXPECT_TRUE(allShowWhole());
    // The counter-check: at the old width the large text is cut and the comparison must notice it.
    // Without this, a comparison that is true whatever happens would go unseen.
    list.setColumnWidth(1, before);
    EXPECT_FALSE(allShowWhole());
}

TEST_F(HalvaneDlgTest, TheWindowResizesAndTheListFollows) {
    MainWindow m(f);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m.window));
    QTreeWidget& list = m.window.GetLogList();
    // A window of fixed size has equal minimum and maximum sizes.
    EXPECT_NE(m.window.minimumSize(), m.window.maximumSize());
    // At its first size the three columns fit beside each other.
    EXPECT_GE(list.viewport()->width(), 30 + list.columnWidth(1) + 280);
    const QSize listBefore = list.size();
    const int messageBefore = list.columnWidth(2);

    m.window.resize(m.window.width() + 400, m.window.height() + 200);
    // The layout may follow the resize only once events are processed, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return list.width() == listBefore.width() + 400; }));
    EXPECT_EQ(list.height(), listBefore.height() + 200);
    // The whole gain of 400 pixels goes to "Message"; the icon and time columns keep their widths.
    EXPECT_EQ(list.columnWidth(2), messageBefore + 400);
}

TEST(HalvaneDlgTimer, PeriodOfTrigger) {
    // 35791 minutes are 2147460000 ms and still fit into an int, whose maximum is 2147483647.
    // 35792 minutes would be 2147520000, so from there on the period stays at the maximum instead
    // of overflowing. 0 and negative values count as one minute.
    const std::vector<std::pair<int, int>> cases = {
        {1, 60000},
        {5, 300000},
        {0, 60000},
        {-3, 60000},
        {35791, 2147460000},
        {35792, std::numeric_limits<int>::max()},
        {std::numeric_limits<int>::max(), std::numeric_limits<int>::max()}};
    for (const auto& [trigger, period] : cases) {
        EXPECT_EQ(CHalvaneDlg::TimerPeriodMs(trigger), period) << trigger;
    }
}

TEST_F(HalvaneDlgTest, TriggerZeroRunsEveryMinute) {
    MeasurementSettings settings = f.core.GetMeasurementSettings();
    settings.m_Trigger = 0;
    // Set before the window opens, so the first start of the timer already uses it.
    f.core.SetMeasurementSettings(settings);
    MainWindow m(f);
    EXPECT_TRUE(m.window.GetAcquisitionTimer().isActive());
    EXPECT_EQ(m.window.GetAcquisitionTimer().interval(), 60000);
}

// The reader of a core whose interface is "Maske": no thread changes its values.
void SetWeather(CoreFixture& f, float windSpeed, float airPressure, float humidity,
                float temperature) {
    // The values stay in the reader until they are set again, so the next cycle measures exactly
    // these.
    CSerialReader& reader = f.core.GetMeasuredDataManager().GetReader();
    reader.SetWindSpeed(windSpeed);
    reader.SetAirPressure(airPressure);
    reader.SetHumidity(humidity);
    reader.SetTemperature(temperature);
}

std::vector<std::pair<int, std::string>> Warnings(CoreFixture& f) {
    // Warnings may still be on their way into the database after a cycle; the rows are read once
    // the core is idle.
    f.core.WaitIdle();
    std::vector<std::pair<int, std::string>> warnings;
    for (const auto& w : test::ReadWarningRows(f.logDB))
        warnings.emplace_back(w.GetTyp(), w.GetUser());
    return warnings;
}

bool Logged(CoreFixture& f, const std::string& message, int priority) {
    const auto lines = f.LogLines();
    // Matches text and priority exactly, anywhere in the log. It does not tell which cycle wrote
    // the line, so the tests also look at the last event.
    return std::find(lines.begin(), lines.end(), std::make_pair(message, priority)) != lines.end();
}

TEST_F(HalvaneDlgTest, AcquisitionCycleLogsStoresAndPushesItsResult) {
    MainWindow m(f);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, f.core.GetListenPort());
    // The server must have accepted the client before a cycle runs; a warning raised earlier would
    // find nobody to send to.
    ASSERT_TRUE(WaitUntil([&] { return m.window.GetClients().Count() == 1; }));
    QByteArray received;
    // Collects the bytes over several signals, because TCP may deliver a message in pieces.
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { received += client.readAll(); });

    // No warning: logged, nothing stored, nothing sent.
    SetWeather(f, 10.0f, 1015.0f, 50.0f, 10.0f);
    // This cycle also prepares the next one: it makes 1015 the day's highest air pressure, from
    // which the drop to 1000 is measured.
    m.window.OnAcquisitionTimer();
    EXPECT_EQ(m.Events().back(), "Messdaten erfolgreich gelesen, keine Warnungen festgestellt!");
    EXPECT_TRUE(Logged(f, "Messdaten erfolgreich gelesen, keine Warnungen festgestellt!", 0));
    EXPECT_TRUE(Warnings(f).empty());

    // Storm: 15.0 below the day's highest air pressure at wind speed 70.
    SetWeather(f, 70.0f, 1000.0f, 50.0f, 10.0f);
    m.window.OnAcquisitionTimer();
    EXPECT_EQ(m.Events().back(), "Messdaten erfolgreich gelesen, Sturm-Warnung festgestellt!");
    EXPECT_TRUE(Logged(f, "Messdaten erfolgreich gelesen, Sturm-Warnung festgestellt!", 0));
    // Type 2 is the storm warning; type 1, further down, is the black ice warning.
    EXPECT_EQ(Warnings(f), (std::vector<std::pair<int, std::string>>{{2, "AutoWarning"}}));
    ASSERT_TRUE(WaitUntil([&] { return received.size() >= 2; }));
    // 1504 is 0x05E0, sent with the low byte first: E0, then 05.
    EXPECT_EQ(received, QByteArray("\xE0\x05", 2));  // 1504
    EXPECT_TRUE(Logged(f, "ClientSocket::SendMessage", 4));

    // Black ice: humid, below zero and falling.
    received.clear();
    // The two cycles before measured 10.0 degrees, so -1.5 is a fall. Wind and air pressure are
    // back at harmless values, so no second storm warning arises.
    SetWeather(f, 10.0f, 1015.0f, 95.0f, -1.5f);
    m.window.OnAcquisitionTimer();
    EXPECT_EQ(m.Events().back(), "Messdaten erfolgreich gelesen, Glatteis-Warnung festgestellt!");
    EXPECT_TRUE(Logged(f, "Messdaten erfolgreich gelesen, Glatteis-Warnung festgestellt!", 0));
    // The storm row from the cycle before is still there and the new row follows it.
    EXPECT_EQ(Warnings(f),
              (std::vector<std::pair<int, std::string>>{{2, "AutoWarning"}, {1, "AutoWarning"}}));
    ASSERT_TRUE(WaitUntil([&] { return received.size() >= 2; }));
    EXPECT_EQ(received, QByteArray("\xE1\x05", 2));  // 1505
    // Warnings go to the log, the table and the clients, but open no box on the server.
    EXPECT_TRUE(f.boxes.Boxes().empty());
}

TEST_F(HalvaneDlgTest, WarningWithoutClientIsStoredButNotSent) {
    MainWindow m(f);
    SetWeather(f, 10.0f, 1015.0f, 50.0f, 10.0f);
    // The quiet cycle sets the day's highest pressure; without it the reading of 1000 would have
    // nothing to have fallen from.
    m.window.OnAcquisitionTimer();
    SetWeather(f, 70.0f, 1000.0f, 50.0f, 10.0f);
    m.window.OnAcquisitionTimer();
    EXPECT_EQ(m.Events().back(), "Messdaten erfolgreich gelesen, Sturm-Warnung festgestellt!");
    EXPECT_EQ(Warnings(f), (std::vector<std::pair<int, std::string>>{{2, "AutoWarning"}}));
    // This line is logged when a message is sent to a client, so its absence shows that nothing
    // was sent.
    EXPECT_FALSE(Logged(f, "ClientSocket::SendMessage", 4));
}

TEST(HalvaneDlgFailure, FailedCycleIsLoggedAndTheTimerGoesOn) {
    // Without its databases opened the manager has nothing to measure into.
    CoreFixture f(false);
    f.core.SetListenPort(FreePort());
    MainWindow m(f);
    m.window.OnAcquisitionTimer();
    EXPECT_EQ(m.Events().back(), "Fehler beim Einlesen der Messdaten!!");
    EXPECT_TRUE(m.window.GetAcquisitionTimer().isActive());
    // Still the first start: the timer ran on through the failure and was not stopped and started
    // again.
    EXPECT_EQ(m.window.GetTimerStartCount(), 1);
}

TEST(HalvaneDlgFailure, ACycleWithTheMeasuredValuesAwayRunsAndItsRowWaits) {
    CoreFixture f(false);
    f.core.SetListenPort(FreePort());
    // Only the measured values get a driver that does not exist; users and log stay reachable, so
    // the test can still read the log and the warnings. The strings have to be set before Open().
    f.core.SetDBConnectStrings(f.userDB, "DRIVER=NoSuchOstrelDriver;Database=x;", f.logDB);
    f.Open();
    MainWindow m(f);
    m.window.OnAcquisitionTimer();
    EXPECT_EQ(m.Events().back(), "Messdaten erfolgreich gelesen, keine Warnungen festgestellt!");
    // The row that could not be stored is kept waiting, and the cycle still counts as successful.
    EXPECT_EQ(f.core.GetMeasuredDataManager().PendingCount(), 1u);
    EXPECT_TRUE(Logged(f, "Neuer Messwert-Datensatz zwischengespeichert, wartend: 1", 4));
    EXPECT_TRUE(Warnings(f).empty());
    EXPECT_TRUE(m.window.GetAcquisitionTimer().isActive());
}

TEST_F(HalvaneDlgTest, TimerRunsTheCycle) {
    MainWindow m(f);
    // The timer's own signal drives the same cycle.
    auto& timer = const_cast<QTimer&>(m.window.GetAcquisitionTimer());
    // Emits the timer's signal directly instead of waiting a minute. This checks the connection
    // from the timer to the cycle, which direct calls of OnAcquisitionTimer() leave out.
    ASSERT_TRUE(QMetaObject::invokeMethod(&timer, "timeout"));
    EXPECT_EQ(m.Events().back(), "Messdaten erfolgreich gelesen, keine Warnungen festgestellt!");
}

// What the registry holds now, read by a settings object of its own.
CAppSettings Saved() {
    // A fresh object knows only what was really saved, so a value changed merely in the core's
    // memory cannot pass for a saved one.
    CAppSettings saved;
    saved.LoadFromReg();
    return saved;
}

// One run of the measurement dialog: what is typed, which button ends it, and what must hold
// afterwards.
struct TriggerCase {
    const char* label;
    const char* trigger;  // typed into the trigger field
    const char* button;   // "button1" OK, "button2" Abbrechen
    int expectedTrigger;
    // Includes the start at the first showing: 1 means left alone, 2 means restarted once.
    int expectedStarts;
    int expectedPeriod;
};

class MeasurementTrigger : public HalvaneDlgTest,
                           public ::testing::WithParamInterface<TriggerCase> {};

// The timer is started again only when OK brings a different Trigger; the
// settings are stored and saved on every OK.
TEST_P(MeasurementTrigger, RestartsTheTimerOnlyWhenTriggerChanged) {
    const TriggerCase& c = GetParam();
    MainWindow m(f);
    const MeasurementSettings before = f.core.GetMeasurementSettings();
    int shown = 0;
    // Must be in place before the action is triggered, because trigger() returns only after the
    // dialog has ended.
    ScopedModalRunner runner([&](QDialog& dialog) {
        auto* form = qobject_cast<CAppSettingsMeasurementDlg*>(&dialog);
        EXPECT_NE(form, nullptr);
        if (form == nullptr) return int(QDialog::Rejected);
        ++shown;
        EXPECT_EQ(form->GetMeasurementSettings(), before);         // shows the current values
        // The baud rate changes in each case, so that OK has something to save even when Trigger
        // stays the same.
        Child<QComboBox>(*form, "combo1015").setCurrentIndex(14);  // "9600"
        test::Type(*form, "edit1010", c.trigger);
        test::Click(*form, c.button);
        return form->result();
    });
    // The menu actions are found by object name, "action" followed by the command's number.
    m.window.findChild<QAction*>("action133")->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(f.core.GetMeasurementSettings().m_Trigger, c.expectedTrigger);
    EXPECT_EQ(m.window.GetTimerStartCount(), c.expectedStarts);
    EXPECT_TRUE(m.window.GetAcquisitionTimer().isActive());
    EXPECT_EQ(m.window.GetAcquisitionTimer().interval(), c.expectedPeriod);
    const bool ok = std::string(c.button) == "button1";
    // Checked in the core and in the registry: OK must change both, Abbrechen neither.
    EXPECT_EQ(f.core.GetMeasurementSettings().m_BaudRate, ok ? 14 : before.m_BaudRate);
    EXPECT_EQ(Saved().GetMeasurementSettings().m_BaudRate, ok ? 14 : before.m_BaudRate);
    EXPECT_EQ(Saved().GetMeasurementSettings().m_Trigger,
              ok ? c.expectedTrigger : before.m_Trigger);
}

// "ToZero" is the telling case: the period is 60000 ms before and after, yet the timer starts a
// second time. The changed Trigger decides, not the changed period.
INSTANTIATE_TEST_SUITE_P(Cases, MeasurementTrigger,
                         ::testing::Values(TriggerCase{"Unchanged", "1", "button1", 1, 1, 60000},
                                           TriggerCase{"OneToFive", "5", "button1", 5, 2, 300000},
                                           TriggerCase{"ToZero", "0", "button1", 0, 2, 60000},
                                           TriggerCase{"Cancelled", "5", "button2", 1, 1, 60000}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(HalvaneDlgTest, NetworkPortIsSavedAndTakesEffectAtTheNextStart) {
    MainWindow m(f);
    const int oldPort = f.core.GetListenPort();
    // Any port other than the old one will do; the exception keeps the number from going beyond
    // 65535.
    const int newPort = oldPort == 65535 ? 65534 : oldPort + 1;
    // Abbrechen comes first. The second dialog must again show the old values, which proves that
    // the cancelled input was dropped.
    for (const char* button : {"button2", "button1"}) {
        ScopedModalRunner runner([&](QDialog& dialog) {
            auto* form = qobject_cast<CAppSettingsNetworkDlg*>(&dialog);
            EXPECT_NE(form, nullptr);
            if (form == nullptr) return int(QDialog::Rejected);
            EXPECT_EQ(Child<QLineEdit>(*form, "edit1017").text().toInt(), oldPort);
            EXPECT_EQ(Child<QLineEdit>(*form, "edit1024").text(), "8");
            EXPECT_EQ(Child<QLineEdit>(*form, "edit1026").text(), "0");
            test::Type(*form, "edit1017", std::to_string(newPort));
            test::Type(*form, "edit1024", "12");
            test::Type(*form, "edit1026", "8080");
            test::Click(*form, button);
            return form->result();
        });
        m.window.findChild<QAction*>("action134")->trigger();
    }
    EXPECT_EQ(f.core.GetListenPort(), newPort);
    EXPECT_EQ(Saved().GetListenPort(), newPort);
    EXPECT_EQ(f.core.GetMaxClients(), 12);
    EXPECT_EQ(Saved().GetMaxClients(), 12);
    EXPECT_EQ(f.core.GetWebPort(), 8080);
    EXPECT_EQ(Saved().GetWebPort(), 8080);
    // Still listening where it started, with the limit it started with.
    EXPECT_TRUE(m.window.GetListenSocket().isListening());
    // The new port is stored but the socket is left alone, so clients already connected are not
    // cut off.
    EXPECT_EQ(m.window.GetListenSocket().serverPort(), oldPort);
    EXPECT_EQ(m.window.GetListenSocket().MaxClients(), 8);
}

TEST_F(HalvaneDlgTest, ConnectStringsAreSavedAndTakeEffectAtTheNextStart) {
    MainWindow m(f);
    const DBConnectStrings before = f.core.GetDBConnectStrings();
    for (const char* button : {"button2", "button1"}) {
        ScopedModalRunner runner([&](QDialog& dialog) {
            auto* form = qobject_cast<CAppSettingsDBsDlg*>(&dialog);
            EXPECT_NE(form, nullptr);
            if (form == nullptr) return int(QDialog::Rejected);
            // Holds in both rounds, so the cancelled first round left the strings as they were.
            EXPECT_EQ(form->GetDBConnectStrings(), before);
            EXPECT_EQ(form->GetLogKeepDays(), 90);
            test::Type(*form, "edit1025", "30");
            test::Type(*form, "edit1018", "DSN=NeuUser");
            // An empty connect string is accepted and saved as it is.
            test::Type(*form, "edit1019", "");
            test::Type(*form, "edit1020", "DSN=NeuLog");
            test::Click(*form, button);
            return form->result();
        });
        m.window.findChild<QAction*>("action135")->trigger();
    }
    const DBConnectStrings expected{"DSN=NeuUser", "", "DSN=NeuLog"};
    EXPECT_EQ(f.core.GetDBConnectStrings(), expected);
    EXPECT_EQ(Saved().GetDBConnectStrings(), expected);
    EXPECT_EQ(f.core.GetLogKeepDays(), 30);
    EXPECT_EQ(Saved().GetLogKeepDays(), 30);
    // The open log database stays the one opened at the start.
    f.core.Log("nach dem Dialog", 0);
    // The line still arrives in the fixture's log database although the settings now name another
    // one.
    EXPECT_EQ(f.EventLines().back(), std::make_pair(std::string("nach dem Dialog"), 0));
}

// The sources are saved and take effect at the next start.
TEST_F(HalvaneDlgTest, SourceSettingsAreSavedAndTakeEffectAtTheNextStart) {
    MainWindow m(f);
    ScopedModalRunner runner([&](QDialog& dialog) {
        auto* form = qobject_cast<CAppSettingsSourcesDlg*>(&dialog);
        EXPECT_NE(form, nullptr);
        if (form == nullptr) return int(QDialog::Rejected);
        EXPECT_EQ(form->windowTitle(), "Messwert-Quellen");
        // A fresh core starts with default-constructed source settings.
        EXPECT_EQ(form->GetSourceSettings(), SourceSettings{});
        test::Type(*form, "editStationPort", "8123");
        test::Type(*form, "editStationKey", "9A1B2C3D");
        test::Click(*form, "button1");
        return form->result();
    });
    m.window.findChild<QAction*>("action138")->trigger();
    // The fields that were not typed into stay empty and are saved that way.
    const SourceSettings expected{8123, "9A1B2C3D", "", "", ""};
    EXPECT_EQ(f.core.GetSettings().GetSourceSettings(), expected);
    EXPECT_EQ(Saved().GetSourceSettings(), expected);
    EXPECT_EQ(f.core.GetMeasuredSources()->Uploads(), nullptr);  // not before the next start
}

TEST_F(HalvaneDlgTest, MqttSettingsAreSavedForTheNextStart) {
    MainWindow m(f);
    // As in the network test, the cancelled round comes first and the second one must find the
    // fields unchanged.
    for (const char* button : {"button2", "button1"}) {
        ScopedModalRunner runner([&](QDialog& dialog) {
            auto* form = qobject_cast<CAppSettingsMqttDlg*>(&dialog);
            EXPECT_NE(form, nullptr);
            if (form == nullptr) return int(QDialog::Rejected);
            EXPECT_EQ(Child<QLineEdit>(*form, "editMqttHost").text(), "");
            EXPECT_EQ(Child<QLineEdit>(*form, "editMqttTopic").text(), "halvane");
            test::Type(*form, "editMqttHost", "broker.local");
            test::Type(*form, "editMqttPassword", "geheim");
            test::Click(*form, button);
            return form->result();
        });
        m.window.findChild<QAction*>("action140")->trigger();
    }
    EXPECT_EQ(f.core.GetSettings().GetMqttSettings().m_Host, "broker.local");
    EXPECT_EQ(Saved().GetMqttSettings().m_Host, "broker.local");
    EXPECT_EQ(Saved().GetMqttSettings().m_Password, "geheim");
    // Nothing is published before the next start.
    EXPECT_EQ(m.window.GetServer().GetMqttPublisher(), nullptr);
}

TEST_F(HalvaneDlgTest, HelpShowsToBeDone) {
    MainWindow m(f);
    m.window.findChild<QAction*>("action137")->trigger();
    // Comparing the whole list also proves that exactly one box was shown.
    EXPECT_EQ(f.boxes.Boxes(),
              std::vector<MessageBoxRequest>(
                  {{"To be done...", "Hilfe", MbIcon::Information, MbButtons::Ok}}));
    EXPECT_TRUE(m.window.isVisible());
}

TEST_F(HalvaneDlgTest, BothAboutItemsShowTheAboutBox) {
    MainWindow m(f);
    int shown = 0;
    ScopedModalRunner runner([&](QDialog& dialog) {
        auto* about = qobject_cast<CAboutDlg*>(&dialog);
        EXPECT_NE(about, nullptr);
        if (about == nullptr) return int(QDialog::Rejected);
        ++shown;
        EXPECT_EQ(about->windowTitle(), "Info über Halvane");
        QStringList texts;
        bool hasIcon = false;
        for (QLabel* label : about->findChildren<QLabel*>()) {
            // The label that carries the icon has no text; leaving out empty texts keeps it from
            // disturbing the comparison below.
            if (!label->text().isEmpty()) texts << label->text();
            if (!label->pixmap().isNull()) hasIcon = true;
        }
        EXPECT_EQ(texts, QStringList({"Halvane"}));
        EXPECT_TRUE(hasIcon);
        EXPECT_EQ(Child<QPushButton>(*about, "button1").text(), "OK");
        test::Click(*about, "button1");
        return about->result();
    });
    m.window.findChild<QAction*>("action101")->trigger();
    // The second entry runs the same command but has an object name of its own, so each of the two
    // can be found and triggered.
    m.window.findChild<QAction*>("actionSystemAbout")->trigger();
    EXPECT_EQ(shown, 2);
}

TEST_F(HalvaneDlgTest, UserManagementOpensTheUserList) {
    f.core.GetUserManager().AddUser("Admin", "geheim", 1);
    MainWindow m(f);
    int shown = 0;
    ScopedModalRunner runner([&](QDialog& dialog) {
        EXPECT_NE(qobject_cast<CUserManagementDlg*>(&dialog), nullptr);
        ++shown;
        // Ends the dialog without touching it: only its type and the single opening are checked
        // here.
        return int(QDialog::Accepted);
    });
    m.window.findChild<QAction*>("action132")->trigger();
    EXPECT_EQ(shown, 1);
}

// "B&eenden", Enter, Esc and the close button all end the window.
TEST_F(HalvaneDlgTest, WaysToEndTheWindow) {
    // Each way is paired with the dialog result it must leave: Accepted for the menu item and both
    // Enter keys, Rejected for Esc and the close button.
    const std::vector<std::pair<std::function<void(CHalvaneDlg&)>, int>> ways = {
        {[](CHalvaneDlg& w) { w.findChild<QAction*>("action130")->trigger(); }, QDialog::Accepted},
        {[](CHalvaneDlg& w) {
             // The key is sent to the window itself, so it does not matter which widget has the
             // focus.
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
             QCoreApplication::sendEvent(&w, &key);
         },
         QDialog::Accepted},
        {[](CHalvaneDlg& w) {
             // Enter on the number pad has a key code of its own, apart from Return, and so needs
             // its own case.
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
             QCoreApplication::sendEvent(&w, &key);
         },
         QDialog::Accepted},
        {[](CHalvaneDlg& w) {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&w, &key);
         },
         QDialog::Rejected},
        {[](CHalvaneDlg& w) { w.close(); }, QDialog::Rejected},
    };
    for (const auto& [end, result] : ways) {
        // Each way gets a new window, as the one before has ended. It is destroyed at the end of
        // the round, before the next one starts on the same port.
        MainWindow m(f);
        // A new dialog's result is 0, the same as Rejected. Starting from -1 shows that the
        // window's ending really set it.
        m.window.setResult(-1);
        int finished = 0;
        QObject::connect(&m.window, &QDialog::finished, [&] { ++finished; });
        end(m.window);
        // Exactly once: a way that ended the window twice would announce it twice.
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(m.window.result(), result);
        EXPECT_FALSE(m.window.isVisible());
    }
}

}  // namespace
}  // namespace ostrel
