/*
 * Stands in for the real context on a worker: Log forwards lines to it through the queue, and the
 * getters answer from members that Refresh fills under m_mutex. Until the first Refresh they
 * return default-constructed values.
 */
#include "server/storage/worker_context.h"

#include <QThread>

#include "platform/time_text.h"

namespace ostrel {

CWorkerContext::CWorkerContext(IServerContext& uiContext, CMainThreadQueue& queue)
    : m_ui(uiContext), m_queue(queue) {}

void CWorkerContext::Log(const std::string& message, int priority) {
    if (QThread::currentThread() == m_queue.thread()) {
        // The worker's work done on the UI thread itself (before the worker
        // runs): nothing of the worker waits in the queue to come first.
        m_ui.Log(message, priority);
        return;
    }
    // The time is taken here, since the call may run much later. It captures the real context's
    // address rather than this, so it does not depend on this object.
    m_queue.Post([ui = &m_ui, message, timeText = NowLocalTimeText(), priority] {
        ui->LogStamped(message, timeText, priority);
    });
}

std::string CWorkerContext::GetLoginUserName() const {
    std::lock_guard lock(m_mutex);
    return m_loginUserName;
}

DBConnectStrings CWorkerContext::GetDBConnectStrings() const {
    std::lock_guard lock(m_mutex);
    return m_connectStrings;
}

MeasurementSettings CWorkerContext::GetMeasurementSettings() const {
    std::lock_guard lock(m_mutex);
    return m_measurementSettings;
}

void CWorkerContext::Refresh() {
    const std::string login = m_ui.GetLoginUserName();
    const DBConnectStrings strings = m_ui.GetDBConnectStrings();
    const MeasurementSettings settings = m_ui.GetMeasurementSettings();
    // Locked only after the real context has answered, so getters on the worker wait just for the
    // copying.
    std::lock_guard lock(m_mutex);
    m_loginUserName = login;
    m_connectStrings = strings;
    m_measurementSettings = settings;
}

}  // namespace ostrel
