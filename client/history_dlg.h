// CHistoryDlg: the non-modal window "Verlauf (24 Stunden)" with one line chart
// per quantity (temperature, air pressure, humidity, wind speed,
// precipitation), stacked, against a shared local time axis; drawn with Qt
// Charts from HistoryChartData. It can be resized; closing it only hides it.
//
// The window itself never talks to the network: its owner (CPerolinDlg)
// sends request 520 when it opens it and after every value reply while it is
// shown and WantsHistory() holds, calls RequestSent() once the request went
// out, and hands each reply to ShowHistory(). A reply that has not come
// kReplyTimeoutMs after the request means a server that does not know the
// request: the window says "Der Server liefert keinen Verlauf." and is not
// asked for again until it is opened anew or the connection comes back.
// Offline (SetOnline(false)) it keeps the last curves and says so. The
// owner also tells it its request interval, which the chart rules use as
// the spacing of a reply of fewer than four rows; the time axis ends at now.
//
// Charts: chart views "chart0" ... "chart4" in the order above. Each draws
// its curve by the chart rules of HistoryChartData: one QLineSeries per
// segment ("line"), all in the chart's one pen, and one QScatterSeries
// ("markers") with the points that have no neighbour; a QCategoryAxis
// (bottom) with a tick and an "HH:mm" label at each whole local hour of the
// time step, and a QValueAxis (left) with round ticks, titled with the
// values' unit ("°C", "hPa", "%", "km/h", "mm"). The status line is
// the label "status". Owned by its parent window; UI thread only.
#pragma once

#include <QColor>
#include <QDialog>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "client/history_chart_data.h"
#include "common/records.h"

class QCategoryAxis;
class QChart;
class QLabel;
class QValueAxis;

namespace ostrel::client {

class CHistoryDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kReplyTimeoutMs = 5000;
    // The client's default request interval (2 minutes).
    static constexpr std::int64_t kDefaultRequestIntervalSecs = 120;
    static constexpr const char* kNoHistoryText = "Der Server liefert keinen Verlauf.";
    static constexpr const char* kOfflineText =
        "Keine Verbindung zum Server – die Kurven zeigen den letzten Stand.";
    static constexpr const char* kNoRowsText = "Keine gespeicherten Werte der letzten 24 Stunden.";

    explicit CHistoryDlg(QWidget* parent = nullptr);

    // The wait for a reply (tests shorten it).
    void SetReplyTimeoutMs(int ms) { m_replyTimer.setInterval(ms); }
    // The client's interval of value requests; used from the next reply on.
    void SetRequestIntervalSecs(std::int64_t secs) { m_requestIntervalSecs = secs; }
    // Where now comes from: seconds since 1970-01-01 UTC (tests fix it).
    void SetClock(std::function<std::int64_t()> nowSecs) { m_nowSecs = std::move(nowSecs); }

    // Whether the owner should send a request now: the window is shown,
    // online, no request waits for its reply, and the server has not shown
    // that it lacks history.
    bool WantsHistory() const;
    // A request went out: the wait for its reply starts.
    void RequestSent();
    // Opened anew by the user: the server is asked again even if it did not
    // answer before.
    void Reopened();
    // Draws a reply (entries oldest first).
    void ShowHistory(const std::vector<CHistoryEntry>& entries);
    void SetOnline(bool online);

    QString StatusText() const;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    struct Chart {
        QChart* chart = nullptr;
        QCategoryAxis* timeAxis = nullptr;
        QValueAxis* valueAxis = nullptr;
    };

    void Draw();
    void DrawCurve(Chart& chart, const HistoryCurve& curve, const QColor& color);
    void OnReplyTimeout();

    std::array<Chart, HistoryChartData::kQuantities> m_charts;
    QLabel* m_status = nullptr;
    QTimer m_replyTimer;
    HistoryChartData m_data;
    std::int64_t m_requestIntervalSecs = kDefaultRequestIntervalSecs;
    std::function<std::int64_t()> m_nowSecs;
    bool m_online = true;
    bool m_serverLacksHistory = false;
};

}  // namespace ostrel::client
