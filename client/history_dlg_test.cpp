// The chart window on the offscreen platform: the series and axis ranges it
// draws from a known history reply, and, in the main window against a
// loopback peer, when it asks (520), what it shows for a server that never
// answers, and what it keeps while offline.
#include "client/history_dlg.h"

#include <gtest/gtest.h>

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTest>
#include <QValueAxis>
#include <cmath>
#include <memory>

#include "client/client_test_support.h"
#include "client/perolin_dlg.h"
#include "common/measured_quantity.h"
#include "platform/message_box.h"
#include "tests/support/scoped_time_zone.h"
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

// The points of one quantity of entries (0 temperature ... 4 precipitation).
QList<QPointF> Line(const std::vector<CHistoryEntry>& entries, int quantity) {
    QList<QPointF> points;
    for (const CHistoryEntry& e : entries) {
        const double values[] = {e.m_Temperature, e.m_AirPressure, e.m_Humidity, e.m_WindSpeed,
                                 double(e.m_Precipitation)};
        points.append(QPointF(e.m_Time * 1000.0, values[quantity]));
    }
    return points;
}

struct DrawnChart {
    QString title;
    QString unit;                       // the value axis' title
    std::vector<QList<QPointF>> lines;  // one per line series, in order
    QList<QPointF> markers;
    bool onePen = true;  // every line in the pen of the markers' colour
    double fromMs = 0, toMs = 0;
    std::vector<std::pair<QString, double>> ticks;  // label (zero-width spaces dropped), ms
    double minY = 0, maxY = 0, tickAnchor = 0, tickInterval = 0;
    QString labelFormat;
};

DrawnChart Drawn(QWidget& window, int index) {
    auto* view = window.findChild<QChartView*>(QStringLiteral("chart%1").arg(index));
    EXPECT_NE(view, nullptr) << index;
    if (view == nullptr) return {};
    QChart* chart = view->chart();
    auto* time = qobject_cast<QCategoryAxis*>(chart->axes(Qt::Horizontal).value(0));
    auto* value = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    EXPECT_TRUE(time && value) << index;
    if (!time || !value) return {};
    DrawnChart drawn;
    drawn.title = chart->title();
    QColor markerColor;
    std::vector<QColor> lineColors;
    for (QAbstractSeries* series : chart->series()) {
        if (auto* markers = qobject_cast<QScatterSeries*>(series)) {
            drawn.markers += markers->points();
            markerColor = markers->color();
        } else if (auto* line = qobject_cast<QLineSeries*>(series)) {
            drawn.lines.push_back(line->points());
            lineColors.push_back(line->pen().color());
        }
        EXPECT_EQ(series->attachedAxes().size(), 2);
    }
    for (const QColor& color : lineColors) drawn.onePen = drawn.onePen && color == markerColor;
    drawn.fromMs = time->min();
    drawn.toMs = time->max();
    for (const QString& label : time->categoriesLabels()) {
        drawn.ticks.emplace_back(QString(label).remove(QChar(0x200B)), time->endValue(label));
    }
    drawn.minY = value->min();
    drawn.maxY = value->max();
    drawn.tickAnchor = value->tickAnchor();
    drawn.tickInterval = value->tickInterval();
    drawn.labelFormat = value->labelFormat();
    drawn.unit = value->titleText();
    EXPECT_EQ(value->tickType(), QValueAxis::TicksDynamic);
    return drawn;
}

TEST(HistoryDlg, DrawsEachQuantityFromAKnownReply) {
    ostrel::test::ScopedTimeZone berlin("Europe/Berlin");
    CHistoryDlg dialog;
    dialog.SetClock([] { return kT0; });
    EXPECT_EQ(dialog.windowTitle(), "Verlauf (24 Stunden)");
    EXPECT_FALSE(dialog.isModal());
    dialog.show();
    dialog.ShowHistory(KnownReply());

    const double t0 = kT0 * 1000.0;
    const double to = t0;
    const double from = to - 86400 * 1000.0;
    // 14.11.2023 00:00 CET is 46 min 40 s after the start of the axis.
    std::vector<std::pair<QString, double>> ticks;
    for (int hour = 0; hour < 24; hour += 3) {
        ticks.emplace_back(QStringLiteral("%1:00").arg(hour, 2, 10, QChar('0')),
                           from + (46 * 60 + 40 + hour * 3600) * 1000.0);
    }
    struct Expected {
        const char* title;
        const char* unit;
        QList<QPointF> points;
        double minY, maxY, step;
    } expected[] = {
        {"Temperatur", "°C", {{t0 - 120000, -4}, {t0 - 60000, -2}, {t0, 0}}, -4, 0, 1},
        {"Luftdruck", "hPa", {{t0 - 120000, 1010}, {t0 - 60000, 1012}, {t0, 1014}}, 1010, 1014, 1},
        {"Luftfeuchtigkeit", "%", {{t0 - 120000, 80}, {t0 - 60000, 70}, {t0, 60}}, 60, 80, 5},
        {"Windstärke", "km/h", {{t0 - 120000, 2}, {t0 - 60000, 6}, {t0, 4}}, 0, 6, 1},
        {"Niederschlag", "mm", {{t0 - 120000, 0}, {t0 - 60000, -3}, {t0, 7}}, -4, 8, 2},
    };
    for (int q = 0; q < 5; ++q) {
        SCOPED_TRACE(expected[q].title);
        const DrawnChart drawn = Drawn(dialog, q);
        EXPECT_EQ(drawn.title, QString::fromUtf8(expected[q].title));
        EXPECT_EQ(drawn.unit, QString::fromUtf8(expected[q].unit));
        EXPECT_EQ(drawn.lines, std::vector<QList<QPointF>>{expected[q].points});
        EXPECT_TRUE(drawn.markers.isEmpty());
        // One time axis for all: the day up to now, ticks every three
        // local hours.
        EXPECT_EQ(drawn.fromMs, from);
        EXPECT_EQ(drawn.toMs, to);
        EXPECT_EQ(drawn.ticks, ticks);
        EXPECT_DOUBLE_EQ(drawn.minY, expected[q].minY);
        EXPECT_DOUBLE_EQ(drawn.maxY, expected[q].maxY);
        EXPECT_DOUBLE_EQ(drawn.tickAnchor, expected[q].minY);
        EXPECT_DOUBLE_EQ(drawn.tickInterval, expected[q].step);
        EXPECT_EQ(drawn.labelFormat, "%.0f");
    }
    EXPECT_EQ(dialog.StatusText(), "");

    // An empty reply empties the curves and says why.
    dialog.ShowHistory({});
    EXPECT_TRUE(Drawn(dialog, 0).lines.empty());
    EXPECT_TRUE(Drawn(dialog, 0).markers.isEmpty());
    EXPECT_EQ(dialog.StatusText(), CHistoryDlg::kNoRowsText);
}

// A day of rows every five minutes up to 29.10.2023 21:00 CET, the night
// the clocks go back, with the instants the server sends (strictly
// increasing, the repeated hour's second pass later), Halvane down from
// 09:10 to 13:40, one temperature that is not a number and no precipitation
// from 16:00 to 17:00 (the missing marker).
std::vector<CHistoryEntry> AutumnDayWithAGap(std::uint32_t& newest) {
    constexpr std::uint32_t kMidnight = 1'698'530'400u;              // 29.10.2023 00:00 CEST
    const std::uint32_t end = kMidnight + 22 * 3600;                 // 21:00 CET
    const std::uint32_t downFrom = kMidnight + 10 * 3600 + 10 * 60;  // 09:10 CET
    const std::uint32_t downTo = kMidnight + 14 * 3600 + 40 * 60;    // 13:40 CET
    std::vector<CHistoryEntry> rows;
    for (std::uint32_t t = end - 86400 + 300; t <= end; t += 300) {
        if (t > downFrom && t < downTo) continue;
        const double phase = (double(t) - kMidnight) / 86400.0 * 2 * M_PI;
        const bool missing = t == kMidnight + 18 * 3600;
        const bool noRain = t >= kMidnight + 17 * 3600 && t <= kMidnight + 18 * 3600;
        rows.push_back(
            Entry(t, missing ? std::nanf("") : float(6 - 5 * std::cos(phase)),
                  float(1012 + 6 * std::sin(phase / 2)),
                  float(std::min(100.0, 78 + 20 * std::cos(phase))),
                  float(std::max(0.0, 4 + 3 * std::sin(3 * phase))),
                  noRain ? kMissingPrecipitation : std::max(0, int(6 * std::sin(2 * phase)))));
    }
    newest = end;
    return rows;
}

TEST(HistoryDlg, GapsAndMissingValuesBreakTheLinesInOnePen) {
    ostrel::test::ScopedTimeZone berlin("Europe/Berlin");
    std::uint32_t newest = 0;
    const std::vector<CHistoryEntry> rows = AutumnDayWithAGap(newest);
    CHistoryDlg dialog;
    dialog.SetClock([&] { return newest; });
    dialog.resize(900, 1000);
    dialog.show();
    dialog.ShowHistory(rows);

    const DrawnChart temperature = Drawn(dialog, 0);
    // Before the gap, the gap, the missing value: three lines.
    ASSERT_EQ(temperature.lines.size(), 3u);
    EXPECT_TRUE(temperature.onePen);
    EXPECT_TRUE(temperature.markers.isEmpty());
    const double downFrom = (1'698'530'400.0 + 10 * 3600 + 10 * 60) * 1000;
    EXPECT_EQ(temperature.lines[0].back().x(), downFrom);
    EXPECT_EQ(temperature.lines[1].front().x(), downFrom + (4 * 3600 + 30 * 60) * 1000.0);
    // Through the repeated hour the line runs forward in time.
    for (const QList<QPointF>& line : temperature.lines) {
        for (qsizetype i = 1; i < line.size(); ++i) ASSERT_GT(line[i].x(), line[i - 1].x());
    }
    const DrawnChart pressure = Drawn(dialog, 1);
    EXPECT_EQ(pressure.lines.size(), 2u);  // the gap only
    EXPECT_EQ(pressure.toMs, newest * 1000.0);
    // 00:00 and 03:00 of the autumn night are four real hours apart.
    std::vector<QString> labels;
    for (const auto& [label, ms] : pressure.ticks) labels.push_back(label);
    EXPECT_EQ(labels, (std::vector<QString>{"00:00", "03:00", "06:00", "09:00", "12:00", "15:00",
                                            "18:00", "21:00"}));
    EXPECT_EQ(pressure.ticks[1].second - pressure.ticks[0].second, 4 * 3600 * 1000.0);
    // The missing precipitation is a gap beside the outage's, and stays
    // out of the axis: it starts at zero.
    const DrawnChart rain = Drawn(dialog, 4);
    EXPECT_EQ(rain.lines.size(), 3u);
    EXPECT_EQ(rain.minY, 0);
    EXPECT_LE(Drawn(dialog, 2).maxY, 100);  // humidity within 0..100

    // The picture of the README.
    QCoreApplication::processEvents();
    const QString folder = QStringLiteral(OSTREL_SCREENSHOTS);
    QDir().mkpath(folder);
    EXPECT_TRUE(dialog.grab().save(folder + QStringLiteral("/perolin-chart-autumn.png")));
}

TEST(HistoryDlg, ALoneRowIsAMarkerAndEveryMidnightOfALongSpanHasItsTick) {
    ostrel::test::ScopedTimeZone berlin("Europe/Berlin");
    constexpr std::uint32_t kMidnight = 1'698'530'400u;  // 29.10.2023 00:00 CEST
    // A row ten days back, six hours of rows every ten minutes, and a lone
    // row an hour after the last.
    std::vector<CHistoryEntry> rows = {Entry(kMidnight - 10 * 86400 + 3600, 5, 1000, 50, 3, 0)};
    for (std::uint32_t t = kMidnight; t <= kMidnight + 6 * 3600; t += 600) {
        rows.push_back(Entry(t, 1, 1000, 50, 3, 0));
    }
    rows.push_back(Entry(kMidnight + 7 * 3600, 2, 1000, 50, 3, 0));
    CHistoryDlg dialog;
    dialog.SetClock([] { return kMidnight + 7 * 3600; });
    dialog.show();
    dialog.ShowHistory(rows);
    const DrawnChart drawn = Drawn(dialog, 0);
    EXPECT_EQ(drawn.lines.size(), 1u);
    EXPECT_EQ(drawn.markers, (QList<QPointF>{{(kMidnight - 10 * 86400 + 3600) * 1000.0, 5},
                                             {(kMidnight + 7 * 3600) * 1000.0, 2}}));
    // Eleven days: a tick at every local midnight, each labelled "00:00".
    ASSERT_EQ(drawn.ticks.size(), 10u);
    for (const auto& [label, ms] : drawn.ticks) EXPECT_EQ(label, "00:00");
    EXPECT_EQ(drawn.ticks.back().second, kMidnight * 1000.0);
}

TEST(HistoryDlg, RowsThatEndedHoursAgoDoNotReachTheRightEdge) {
    ostrel::test::ScopedTimeZone berlin("Europe/Berlin");
    constexpr std::uint32_t kNow = kT0 + 20 * 3600;
    CHistoryDlg dialog;
    dialog.SetClock([] { return kNow; });
    dialog.show();
    dialog.ShowHistory(KnownReply());
    for (int q = 0; q < 5; ++q) {
        const DrawnChart drawn = Drawn(dialog, q);
        EXPECT_EQ(drawn.toMs, kNow * 1000.0) << q;
        EXPECT_EQ(drawn.fromMs, (kNow - 86400) * 1000.0) << q;
        ASSERT_FALSE(drawn.ticks.empty()) << q;
        EXPECT_GT(drawn.ticks.back().second, kT0 * 1000.0) << q;
    }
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
        history->SetClock([] { return kT0; });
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
    ASSERT_TRUE(WaitUntil([&] {
        return Drawn(history, 0).lines == std::vector<QList<QPointF>>{Line(KnownReply(), 0)};
    }));
    EXPECT_EQ(Drawn(history, 4).lines.at(0).back(), QPointF(kT0 * 1000.0, 7));

    // Every value reply asks again, and the new reply is drawn.
    SendValues(5.0f);
    ASSERT_TRUE(peer.WaitForMessages(3));
    EXPECT_EQ(peer.Received()[2].GetId(), NETMSG_HISTORY_REQUEST);
    SendHistory({KnownReply()[0]});
    ASSERT_TRUE(WaitUntil([&] { return Drawn(history, 0).markers.size() == 1; }));

    // Closed, it asks no more and nothing else changes.
    history.close();
    SendValues(6.0f);
    ASSERT_TRUE(WaitUntil([&] { return Temperature() == "6"; }));
    window->OnCommand(ID_GET_VALUES);
    ASSERT_TRUE(peer.WaitForMessages(4));
    EXPECT_EQ(Ids(), (std::vector<std::int16_t>{500, 520, 520, 501}));
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(HistoryWindowTest, AFewRowsBreakByTheClientsTrigger) {
    // Two rows an hour apart: a gap for a trigger of 2 minutes, the usual
    // spacing for one of 30.
    const std::vector<CHistoryEntry> rows = {Entry(kT0 - 3600, 1, 1000, 50, 3, 0),
                                             Entry(kT0, 2, 1000, 50, 3, 0)};
    CHistoryDlg& history = OpenChart();
    ASSERT_TRUE(peer.WaitForMessages(2));
    SendHistory(rows);
    ASSERT_TRUE(WaitUntil([&] { return Drawn(history, 0).markers.size() == 2; }));
    EXPECT_TRUE(Drawn(history, 0).lines.empty());

    window->GetSettings().SetTrigger(30);
    SendValues(1.0f);
    ASSERT_TRUE(peer.WaitForMessages(3));
    SendHistory(rows);
    ASSERT_TRUE(WaitUntil([&] { return Drawn(history, 0).lines.size() == 1; }));
    EXPECT_EQ(Drawn(history, 0).lines[0], Line(rows, 0));
    EXPECT_TRUE(Drawn(history, 0).markers.isEmpty());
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
    ASSERT_TRUE(WaitUntil([&] {
        return Drawn(history, 0).lines == std::vector<QList<QPointF>>{Line(KnownReply(), 0)};
    }));
    EXPECT_EQ(history.StatusText(), "");
}

TEST_F(HistoryWindowTest, OfflineKeepsTheLastCurvesAndSaysSo) {
    CHistoryDlg& history = OpenChart();
    ASSERT_TRUE(peer.WaitForMessages(2));
    SendHistory(KnownReply());
    ASSERT_TRUE(WaitUntil([&] {
        return Drawn(history, 0).lines == std::vector<QList<QPointF>>{Line(KnownReply(), 0)};
    }));

    peer.Stop();
    ASSERT_TRUE(WaitUntil([&] { return history.StatusText() == CHistoryDlg::kOfflineText; }));
    EXPECT_EQ(Drawn(history, 0).lines.at(0).size(), 3);
    EXPECT_EQ(Drawn(history, 2).lines.at(0).back(), QPointF(kT0 * 1000.0, 60));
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
