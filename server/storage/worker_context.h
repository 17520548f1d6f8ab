// CWorkerContext: the server context as a database worker sees it. Log
// stamps the line with the local time and hands it to the UI thread through
// the manager's CMainThreadQueue, where the real context logs it with that
// time; since the manager's answers travel the same queue, a line that the
// worker logged before an answer reaches the window before that answer's
// own lines. The login and the settings it answers with are copies, taken on
// the UI thread (Refresh) before the worker is asked for work that needs
// them.
//
// Borrows the real context and the queue, which must outlive it.
// Thread-safety: Log and the getters from any thread; Refresh on the UI
// thread.
#pragma once

#include <mutex>
#include <string>

#include "server/context/server_context.h"
#include "server/storage/main_thread_queue.h"

namespace ostrel {

class CWorkerContext : public IServerContext {
public:
    CWorkerContext(IServerContext& uiContext, CMainThreadQueue& queue);

    void Log(const std::string& message, int priority) override;
    std::string GetLoginUserName() const override;
    DBConnectStrings GetDBConnectStrings() const override;
    MeasurementSettings GetMeasurementSettings() const override;

    // Copies the login and the settings of the real context.
    void Refresh();

private:
    IServerContext& m_ui;
    CMainThreadQueue& m_queue;
    mutable std::mutex m_mutex;
    std::string m_loginUserName;
    DBConnectStrings m_connectStrings;
    MeasurementSettings m_measurementSettings;
};

}  // namespace ostrel
