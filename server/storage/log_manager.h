// CLogManager: owns the log database (one connection) with its two record
// sets, [LogTab] for the log lines and [Warnings] for the warnings log, and
// is where every log line of the server goes. Log stamps a line with the
// local time, shows it in the main window while one is set and has a window
// handle, then appends it to [LogTab] while that set is open.
//
// Failures are reported in message boxes captioned with the program's name
// ("Datenbank-Exception" for database errors, "An unknown error has
// occured!!" for anything else) and end the operation; nothing escapes to the
// caller and nothing is retried. A set that failed to open stays closed for
// the run; the steps that need it are skipped.
//
// Ownership: the connection and both sets are owned; the main window is
// borrowed and must be cleared before it is destroyed. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/records.h"
#include "platform/database.h"
#include "server/core/server_context.h"
#include "server/storage/log_message_tab.h"
#include "server/storage/log_warning_tab.h"
#include "server/storage/log_window.h"

namespace ostrel {

class CLogManager {
public:
    // The context gives the log connect string when Open runs.
    explicit CLogManager(IServerContext& context);
    virtual ~CLogManager();
    CLogManager(const CLogManager&) = delete;
    CLogManager& operator=(const CLogManager&) = delete;

    // Opens the connection with the log connect string, then [LogTab], then
    // [Warnings]. A failure leaves the failing set and the ones after it closed.
    void Open();
    // Closes and frees both sets; later lines are no longer stored.
    void Close();

    void SetMainWindow(ILogWindow* window);
    void ClearMainWindow();

    // Shows the line in the main window, then stores it. A message longer than
    // the column's 255 characters is stored cut to 255; the window shows it whole.
    // Never throws.
    void Log(const std::string& message, int priority);

    // Appends a warnings-log row with the current time; stores nothing while
    // the warnings set is not open.
    void AddWarning(int type, const std::string& userName);
    // Every row of the warnings log, oldest first (empty for an empty table);
    // null while the warnings set is not open or when reading fails.
    std::unique_ptr<std::vector<CLogWarningData>> GetWarnings();

private:
    IServerContext& m_context;
    CDatabase m_database;
    std::unique_ptr<CLogMessageTab> m_pLogMessageTab;
    std::unique_ptr<CLogWarningTab> m_pLogWarningTab;
    ILogWindow* m_pMainWindow = nullptr;
};

}  // namespace ostrel
