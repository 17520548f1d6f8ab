// The chart window on the offscreen platform: the series and axis ranges it
// draws from a known history reply, and, in the main window against a
// loopback peer, when it asks (520), what it shows for a server that never
// answers, and what it keeps while offline.
#include "client/history_dlg.h"

#include <gtest/gtest.h>

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QTest>
#include <QValueAxis>
#include <memory>

#include "client/client_test_support.h"
#include "client/perolin_dlg.h"
#include "platform/message_box.h"
#include "tests/support/temp_env.h"

namespace ostrel::client {
namespace {

using test::StoreSettings;
using test::TestPeer;
using test::WaitUntil;

constexpr std::uint32_t kT0 = 1'700'000'000u;

CHistoryEntry Entry(std::uint32_t time, float temperature, float airPressure, float humidity,
                    float windSpeed, std::int32_t precipitation) {
    CHistoryEntry entry;
    entry.m_Time = time;
    entry.m_Temperature = temperature;
    entry.m_AirPressure = airPressure;
    entry.m_Humidity = humidity;
    entry.m_WindSpeed = windSpeed;
    entry.m_Precipitation = precipitation;
    return entry;
}

// A reply of three rows, a minute apart, oldest first.
std::vector<CHistoryEntry> KnownReply() {
    return {Entry(kT0 - 120, -4.0f, 1010.0f, 80.0f, 2.0f, 0),
            Entry(kT0 - 60, -2.0f, 1012.0f, 70.0f, 6.0f, -3),
            Entry(kT0, 0.0f, 1014.0f, 60.0f, 4.0f, 7)};
}

struct DrawnChart {
    QString title;
    QList<QPointF> points;
    qint64 fromMs = 0, toMs = 0;
    QString timeFormat;
    double minY = 0, maxY = 0;
};

DrawnChart Drawn(QWidget& window, int index) {
    auto* view = window.findChild<QChartView*>(QStringLiteral("chart%1").arg(index));
    EXPECT_NE(view, nullptr) << index;
    if (view == nullptr) return {};
    QChart* chart = view->chart();
    auto* series = qobject_cast<QLineSeries*>(chart->series().value(0));
    auto* time = qobject_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal).value(0));
    auto* value = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    EXPECT_TRUE(series && time && value) << index;
    if (!series || !time || !value) return {};
    return {chart->title(),
            series->points(),
            time->min().toMSecsSinceEpoch(),
            time->max().toMSecsSinceEpoch(),
            time->format(),
            value->min(),
            value->max()};
}

TEST(HistoryDlg, DrawsEachQuantityFromAKnownReply) {
    CHistoryDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Verlauf (24 Stunden)");
    EXPECT_FALSE(dialog.isModal());
    dialog.show();
    dialog.ShowHistory(KnownReply());

    const double t0 = kT0 * 1000.0;
    const qint64 to = static_cast<qint64>(kT0) * 1000;
    const qint64 from = to - 86400 * 1000LL;
    struct Expected {
        const char* title;
        QList<QPointF> points;
        double minY, maxY;
    } expected[] = {
        {"Temperatur", {{t0 - 120000, -4}, {t0 - 60000, -2}, {t0, 0}}, -4.2, 0.2},
        {"Luftdruck", {{t0 - 120000, 1010}, {t0 - 60000, 1012}, {t0, 1014}}, 1009.8, 1014.2},
        {"Luftfeuchtigkeit", {{t0 - 120000, 80}, {t0 - 60000, 70}, {t0, 60}}, 59, 81},
        {"Windstärke", {{t0 - 120000, 2}, {t0 - 60000, 6}, {t0, 4}}, 1.8, 6.2},
        {"Niederschlag", {{t0 - 120000, 0}, {t0 - 60000, -3}, {t0, 7}}, -3.5, 7.5},
    };
    for (int q = 0; q < 5; ++q) {
        SCOPED_TRACE(expected[q].title);
        const DrawnChart drawn = Drawn(dialog, q);
        EXPECT_EQ(drawn.title, QString::fromUtf8(expected[q].title));
        EXPECT_EQ(drawn.points, expected[q].points);
        // One time axis for all: the day up to the newest row, in local hours.
        EXPECT_EQ(drawn.fromMs, from);
        EXPECT_EQ(drawn.toMs, to);
        EXPECT_EQ(drawn.timeFormat, "HH:mm");
        EXPECT_NEAR(drawn.minY, expected[q].minY, 1e-9);
        EXPECT_NEAR(drawn.maxY, expected[q].maxY, 1e-9);
    }
    EXPECT_EQ(dialog.StatusText(), "");

    // An empty reply empties the curves and says why.
    dialog.ShowHistory({});
    EXPECT_TRUE(Drawn(dialog, 0).points.isEmpty());
    EXPECT_EQ(dialog.StatusText(), CHistoryDlg::kNoRowsText);
}

TEST(HistoryDlg, CanBeResized) {
    CHistoryDlg dialog;
    dialog.show();
    const QSize before = dialog.size();
    dialog.resize(before + QSize(200, 150));
    EXPECT_EQ(dialog.size(), before + QSize(200, 150));
    const QSize smaller = dialog.minimumSizeHint();
    dialog.resize(smaller);
    EXPECT_EQ(dialog.size(), smaller);
}

class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetApplicationName("Perolin");
        StoreSettings(peer.Port());
        window = std::make_unique<CPerolinDlg>();
        window->SetReconnectBackoff(ReconnectBackoff(600000, 600000));
        window->OnInitDialog();
        ASSERT_TRUE(peer.WaitForMessages(1));
    }
    // Opens the chart window from the menu; the wait for a reply is shortened
    // (setting the interval restarts the running wait).
    CHistoryDlg& OpenChart() {
        window->OnCommand(ID_SHOW_HISTORY);
        CHistoryDlg* history = window->HistoryWindow();
        history->SetReplyTimeoutMs(replyTimeoutMs);
        return *history;
    }
    std::vector<std::int16_t> Ids() const { return peer.ReceivedIds(); }
    void SendHistory(const std::vector<CHistoryEntry>& entries) {
        CNetMessage reply(NETMSG_HISTORY);
        reply.SetHistory(entries);
        peer.Send(reply);
    }
    void SendValues(float temperature) {
        CNetMessage data(NETMSG_DATA);
        data.SetMeasuredData(
            CMeasuredData(0, 0, 0, temperature, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        peer.Send(data);
    }
    QString Temperature() const {
        return window->findChild<QLineEdit*>(QStringLiteral("edit1000"))->text();
    }

    ostrel::test::TempEnv env;
    MessageBoxRecorder boxes;
    TestPeer peer;
    std::unique_ptr<CPerolinDlg> window;
    int replyTimeoutMs = 600000;
};

TEST_F(HistoryWindowTest, AsksWhenOpenedAndAfterEveryValueReply) {
    CHistoryDlg& history = OpenChart();
    EXPECT_TRUE(history.isVisible());
    ASSERT_TRUE(peer.WaitForMessages(2));
    EXPECT_EQ(Ids(), (std::vector<std::int16_t>{500, NETMSG_HISTORY_REQUEST}));

    SendHistory(KnownReply());
    ASSERT_TRUE(WaitUntil([&] { return Drawn(history, 0).points.size() == 3; }));
    EXPECT_EQ(Drawn(history, 4).points.back(), QPointF(kT0 * 1000.0, 7));

    // Every value reply asks again, and the new reply is drawn.
    SendValues(5.0f);
    ASSERT_TRUE(peer.WaitForMessages(3));
    EXPECT_EQ(peer.Received()[2].GetId(), NETMSG_HISTORY_REQUEST);
    SendHistory({KnownReply()[0]});
    ASSERT_TRUE(WaitUntil([&] { return Drawn(history, 0).points.size() == 1; }));

    // Closed, it asks no more and nothing else changes.
    history.close();
    SendValues(6.0f);
    ASSERT_TRUE(WaitUntil([&] { return Temperature() == "6"; }));
    window->OnCommand(ID_GET_VALUES);
    ASSERT_TRUE(peer.WaitForMessages(4));
    EXPECT_EQ(Ids(), (std::vector<std::int16_t>{500, 520, 520, 501}));
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(HistoryWindowTest, AServerThatIgnoresTheRequestIsNamedAndNothingElseChanges) {
    replyTimeoutMs = 30;
    CHistoryDlg& history = OpenChart();
    ASSERT_TRUE(peer.WaitForMessages(2));
    ASSERT_TRUE(WaitUntil([&] { return history.StatusText() == CHistoryDlg::kNoHistoryText; }));

    // The window and connection run on; such a server is not asked again
    // after values, until the window is opened anew.
    SendValues(4.5f);
    ASSERT_TRUE(WaitUntil([&] { return Temperature() == "4.5"; }));
    window->OnCommand(ID_GET_VALUES);
    ASSERT_TRUE(peer.WaitForMessages(3));
    EXPECT_EQ(Ids(), (std::vector<std::int16_t>{500, 520, 501}));
    EXPECT_EQ(window->GetSocket()->GetState(), ConnectionSocket::State::Connected);
    EXPECT_TRUE(boxes.Boxes().empty());

    OpenChart();
    ASSERT_TRUE(peer.WaitForMessages(4));
    EXPECT_EQ(peer.Received()[3].GetId(), NETMSG_HISTORY_REQUEST);
    // A late answer is drawn all the same.
    SendHistory(KnownReply());
    ASSERT_TRUE(WaitUntil([&] { return Drawn(history, 0).points.size() == 3; }));
    EXPECT_EQ(history.StatusText(), "");
}

TEST_F(HistoryWindowTest, OfflineKeepsTheLastCurvesAndSaysSo) {
    CHistoryDlg& history = OpenChart();
    ASSERT_TRUE(peer.WaitForMessages(2));
    SendHistory(KnownReply());
    ASSERT_TRUE(WaitUntil([&] { return Drawn(history, 0).points.size() == 3; }));

    peer.Stop();
    ASSERT_TRUE(WaitUntil([&] { return history.StatusText() == CHistoryDlg::kOfflineText; }));
    EXPECT_EQ(Drawn(history, 0).points.size(), 3);
    EXPECT_EQ(Drawn(history, 2).points.back(), QPointF(kT0 * 1000.0, 60));
    EXPECT_TRUE(history.isVisible());

    // Back online, the values' reply brings a new request.
    ASSERT_TRUE(peer.Restart());
    window->OnCommand(ID_GET_VALUES);
    ASSERT_TRUE(peer.WaitForMessages(3));
    EXPECT_EQ(history.StatusText(), "");
    SendValues(1.0f);
    ASSERT_TRUE(peer.WaitForMessages(4));
    EXPECT_EQ(Ids(), (std::vector<std::int16_t>{500, 520, 500, 520}));
}

}  // namespace
}  // namespace ostrel::client
