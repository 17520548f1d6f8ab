/*
 * Turns history rows into five stacked charts and keeps track of whether another request makes
 * sense. The constructor builds charts, axes and status label once; later BuildHistoryChart
 * combines the rows, the clock and the request interval into m_data, and Draw pushes that into the
 * existing axes and into newly made series. The single-shot timer doubles as the mark of an
 * outstanding request: RequestSent starts it, while a reply, an outage or hiding the window stops
 * it. If it runs out, m_serverLacksHistory blocks WantsHistory until a reply, a reopening or a new
 * connection clears it.
 */
#include "client/history_dlg.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QLabel>
#include <QLineSeries>
#include <QPen>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <map>

namespace ostrel::client {
namespace {

// One colour per quantity, in the window's order.
const QColor kColors[HistoryChartData::kQuantities] = {
    QColor(0xd0, 0x3a, 0x2b), QColor(0x5a, 0x4f, 0xcf), QColor(0x1f, 0x8a, 0x9e),
    QColor(0x3b, 0x8e, 0x3a), QColor(0x20, 0x6f, 0xd6)};

}  // namespace

CHistoryDlg::CHistoryDlg(QWidget* parent)
    : QDialog(parent), m_nowSecs([] { return QDateTime::currentSecsSinceEpoch(); }) {
    setWindowTitle(QStringLiteral("Verlauf (24 Stunden)"));
    setModal(false);
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    for (int q = 0; q < HistoryChartData::kQuantities; ++q) {
        auto* chart = new QChart;
        chart->legend()->hide();
        // Room on the right for the label of a tick at the axis' end.
        chart->setMargins(QMargins(4, 2, 18, 2));
        auto* timeAxis = new QCategoryAxis;
        // Puts each label at its tick's value; the default would centre it between two ticks.
        timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        chart->addAxis(timeAxis, Qt::AlignBottom);
        auto* valueAxis = new QValueAxis;
        // Dynamic ticks follow the anchor and interval that Draw sets; with fixed ticks both would
        // be ignored.
        valueAxis->setTickType(QValueAxis::TicksDynamic);
        // Up to seven tick labels share the height of a chart; in the
        // window's own font they would not fit and be cut to "...".
        QFont labels = valueAxis->labelsFont();
        labels.setPointSizeF(labels.pointSizeF() * 0.8);
        valueAxis->setLabelsFont(labels);
        valueAxis->setTitleFont(labels);
        timeAxis->setLabelsFont(labels);
        chart->addAxis(valueAxis, Qt::AlignLeft);

        auto* view = new QChartView(chart);  // takes the chart
        view->setObjectName(QStringLiteral("chart%1").arg(q));
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumHeight(120);
        layout->addWidget(view, 1);
        m_charts[q] = {chart, timeAxis, valueAxis};
    }
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("status"));
    layout->addWidget(m_status);
    resize(720, 900);

    m_replyTimer.setSingleShot(true);
    m_replyTimer.setInterval(kReplyTimeoutMs);
    connect(&m_replyTimer, &QTimer::timeout, this, &CHistoryDlg::OnReplyTimeout);

    // An empty data set gives the axes their range and titles before the first reply arrives.
    m_data = BuildHistoryChart({}, m_nowSecs(), m_requestIntervalSecs);
    Draw();
}

bool CHistoryDlg::WantsHistory() const {
    return isVisible() && m_online && !m_replyTimer.isActive() && !m_serverLacksHistory;
}

void CHistoryDlg::RequestSent() {
    m_replyTimer.start();
}

void CHistoryDlg::Reopened() {
    m_serverLacksHistory = false;
}

// Also works for a reply that comes after the timeout: the flag is cleared, so the owner's next
// check of WantsHistory can succeed again.
void CHistoryDlg::ShowHistory(const std::vector<CHistoryEntry>& entries) {
    m_replyTimer.stop();
    m_serverLacksHistory = false;
    m_data = BuildHistoryChart(entries, m_nowSecs(), m_requestIntervalSecs);
    Draw();
    m_status->setText(entries.empty() ? QString::fromUtf8(kNoRowsText) : QString());
}

void CHistoryDlg::SetOnline(bool online) {
    m_online = online;
    if (online) {
        // A server started anew may know the request.
        m_serverLacksHistory = false;
        // Only the offline notice is withdrawn; a notice about missing rows or a missing history
        // stays until a later call replaces it.
        if (m_status->text() == QString::fromUtf8(kOfflineText)) m_status->clear();
        return;
    }
    // No reply can come now; that is the outage, not the server.
    m_replyTimer.stop();
    m_status->setText(QString::fromUtf8(kOfflineText));
}

QString CHistoryDlg::StatusText() const {
    return m_status->text();
}

void CHistoryDlg::hideEvent(QHideEvent* event) {
    // Without this the timeout could blame the server while the window is hidden, and a quick
    // reopening would find the old wait still active and send no request.
    m_replyTimer.stop();
    QDialog::hideEvent(event);
}

void CHistoryDlg::OnReplyTimeout() {
    m_serverLacksHistory = true;
    m_status->setText(QString::fromUtf8(kNoHistoryText));
}

void CHistoryDlg::Draw() {
    for (int q = 0; q < HistoryChartData::kQuantities; ++q) {
        Chart& chart = m_charts[q];
        chart.chart->setTitle(QString::fromStdString(m_data.curves[q].title));
        chart.valueAxis->setTitleText(QString::fromStdString(m_data.curves[q].unit));

        // A category axis wants distinct labels; the hour that the autumn
        // night repeats gets invisible zero-width spaces to tell it apart.
        QCategoryAxis& time = *chart.timeAxis;
        // The loop runs over a returned copy of the labels, so removing categories inside it is
        // harmless.
        for (const QString& label : time.categoriesLabels()) time.remove(label);
        // Has to follow the removal: with no categories left, this sets where the first one
        // begins.
        time.setStartValue(m_data.minX);
        std::map<QString, int> seen;
        for (const TimeTick& tick : m_data.timeTicks) {
            // Counts earlier uses of the label: the first "02:00" gets no suffix, the second one
            // zero-width space. The axis refuses a label it already holds, so the tick would be
            // lost.
            const int repeat = seen[tick.label]++;
            time.append(tick.label + QString(repeat, QChar(0x200B)), tick.ms);
        }
        time.setRange(m_data.minX, m_data.maxX);

        const ValueAxisRange& range = m_data.curves[q].axis;
        chart.valueAxis->setRange(range.min, range.max);
        // Ticks are counted from the lower end: a range of -4 to 8 with step 2 gives -4, -2, 0 and
        // so on up to 8.
        chart.valueAxis->setTickAnchor(range.min);
        chart.valueAxis->setTickInterval(range.step);
        chart.valueAxis->setLabelFormat(QStringLiteral("%.%1f").arg(range.decimals));

        DrawCurve(chart, m_data.curves[q], kColors[q]);
    }
}

void CHistoryDlg::DrawCurve(Chart& chart, const HistoryCurve& curve, const QColor& color) {
    // Deletes the old series but leaves the axes, which are reused for every reply.
    chart.chart->removeAllSeries();
    const QPen pen(color, 2);
    auto* markers = new QScatterSeries;
    markers->setObjectName(QStringLiteral("markers"));
    markers->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    markers->setMarkerSize(6);
    markers->setColor(color);
    markers->setBorderColor(color);
    std::vector<QAbstractSeries*> added;
    for (const QList<QPointF>& segment : curve.segments) {
        // A line needs two points to be visible, so a lone point goes to the markers.
        if (segment.size() == 1) {
            markers->append(segment.front());
            continue;
        }
        auto* line = new QLineSeries;
        line->setObjectName(QStringLiteral("line"));
        line->setPen(pen);
        line->replace(segment);
        added.push_back(line);
    }
    added.push_back(markers);
    for (QAbstractSeries* series : added) {
        chart.chart->addSeries(series);  // the chart takes it
        // A series can be attached only to axes of the chart it already belongs to, hence after
        // addSeries.
        series->attachAxis(chart.timeAxis);
        series->attachAxis(chart.valueAxis);
    }
}

}  // namespace ostrel::client
