#include "client/history_dlg.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLineSeries>
#include <QVBoxLayout>
#include <QValueAxis>

namespace ostrel::client {

CHistoryDlg::CHistoryDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Verlauf (24 Stunden)"));
    setModal(false);
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    for (int q = 0; q < HistoryChartData::kQuantities; ++q) {
        auto* chart = new QChart;
        chart->legend()->hide();
        chart->setMargins(QMargins(4, 2, 4, 2));
        auto* series = new QLineSeries;
        chart->addSeries(series);
        auto* timeAxis = new QDateTimeAxis;
        timeAxis->setFormat(QStringLiteral("HH:mm"));
        timeAxis->setTickCount(9);  // every three hours over a day
        chart->addAxis(timeAxis, Qt::AlignBottom);
        series->attachAxis(timeAxis);
        auto* valueAxis = new QValueAxis;
        chart->addAxis(valueAxis, Qt::AlignLeft);
        series->attachAxis(valueAxis);

        auto* view = new QChartView(chart);  // takes the chart
        view->setObjectName(QStringLiteral("chart%1").arg(q));
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumHeight(120);
        layout->addWidget(view, 1);
        m_charts[q] = {series, timeAxis, valueAxis};
    }
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("status"));
    layout->addWidget(m_status);
    resize(720, 900);

    m_replyTimer.setSingleShot(true);
    m_replyTimer.setInterval(kReplyTimeoutMs);
    connect(&m_replyTimer, &QTimer::timeout, this, &CHistoryDlg::OnReplyTimeout);

    m_data = BuildHistoryChart({}, QDateTime::currentSecsSinceEpoch());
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

void CHistoryDlg::ShowHistory(const std::vector<CHistoryEntry>& entries) {
    m_replyTimer.stop();
    m_serverLacksHistory = false;
    m_data = BuildHistoryChart(entries, QDateTime::currentSecsSinceEpoch());
    Draw();
    m_status->setText(entries.empty() ? QString::fromUtf8(kNoRowsText) : QString());
}

void CHistoryDlg::SetOnline(bool online) {
    m_online = online;
    if (online) {
        // A server started anew may know the request.
        m_serverLacksHistory = false;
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
    m_replyTimer.stop();
    QDialog::hideEvent(event);
}

void CHistoryDlg::OnReplyTimeout() {
    m_serverLacksHistory = true;
    m_status->setText(QString::fromUtf8(kNoHistoryText));
}

void CHistoryDlg::Draw() {
    // Local time, as the axis labels show it.
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(m_data.minX));
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(m_data.maxX));
    for (int q = 0; q < HistoryChartData::kQuantities; ++q) {
        const HistoryCurve& curve = m_data.curves[q];
        Chart& chart = m_charts[q];
        chart.series->chart()->setTitle(QString::fromStdString(curve.title));
        chart.series->replace(curve.points);
        chart.timeAxis->setRange(from, to);
        chart.valueAxis->setRange(curve.minY, curve.maxY);
    }
}

}  // namespace ostrel::client
