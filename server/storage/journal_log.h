// The service's log output besides [LogTab]: events and failures go to
// standard error, one line each, with the journal's priority prefix, so that
// the system journal files them right; trace lines do not.
//
//   priority 0 (event)              "<6>" + message
//   priorities 1, 2, 3 (failures)   "<3>" + message
//   priority 4 (trace) and others   nothing
//
// Line breaks inside a message become " | " (OneLine), so a line stays one
// line. The journal stamps the time itself.
//
// CJournalLog is the log manager's ILogWindow in the service, where there is
// no window: set it with CServerCore::SetMainWindow for the server's run and
// clear it before it is destroyed. It writes to the descriptor it was given
// (standard error by default) and owns nothing. UI thread, like every
// ILogWindow; the writes themselves are safe from any thread (WriteLine).
#pragma once

#include <unistd.h>

#include <optional>
#include <string>

#include "server/storage/log_window.h"

namespace ostrel {

// The line (without "\n") a log line becomes, or nullopt when it stays out.
std::optional<std::string> JournalLine(const std::string& message, int priority);

class CJournalLog : public ILogWindow {
public:
    explicit CJournalLog(int fd = STDERR_FILENO) : m_fd(fd) {}

    bool HasWindowHandle() const override { return true; }
    void AddLogLine(const std::string& message, const std::string& timeText, int priority) override;

private:
    int m_fd;
};

}  // namespace ostrel
