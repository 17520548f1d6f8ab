// Test helpers of the log manager's tests: a recording server context, a fake
// main window, and readers that look at the log tables through a connection
// of their own. Header-only; used by the *_test.cpp files of this folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/records.h"
#include "platform/database.h"
#include "platform/time_text.h"
#include "server/context/server_context.h"
#include "server/storage/log_message_tab.h"
#include "server/storage/log_warning_tab.h"
#include "server/storage/log_window.h"

namespace ostrel::test {

// A server context whose log connect string the test chooses; it records
// the lines logged through it.
class RecordingContext : public IServerContext {
public:
    explicit RecordingContext(std::string logConnect) : m_logConnect(std::move(logConnect)) {}

    void Log(const std::string& message, int priority) override {
        m_lines.emplace_back(message, priority);
    }
    std::string GetLoginUserName() const override { return {}; }
    DBConnectStrings GetDBConnectStrings() const override {
        DBConnectStrings strings;
        strings.logDB = m_logConnect;
        return strings;
    }
    MeasurementSettings GetMeasurementSettings() const override { return {}; }

    std::vector<std::pair<std::string, int>> m_lines;

private:
    std::string m_logConnect;
};

struct WindowLine {
    std::string message;
    std::string timeText;
    int priority = 0;
    bool operator==(const WindowLine&) const = default;
};

// The main window's log list as the log manager sees it.
class FakeLogWindow : public ILogWindow {
public:
    bool HasWindowHandle() const override { return m_hasHandle; }
    void AddLogLine(const std::string& message, const std::string& timeText,
                    int priority) override {
        m_lines.push_back({message, timeText, priority});
        if (m_onLine) m_onLine(m_lines.back());
    }

    bool m_hasHandle = true;
    std::vector<WindowLine> m_lines;
    std::function<void(const WindowLine&)> m_onLine;
};

struct LogRow {
    int priority = 0;
    std::string timestamp;
    std::string message;
    bool operator==(const LogRow&) const = default;
};

// Every [LogTab] row, read through a connection of its own.
inline std::vector<LogRow> ReadLogRows(const std::string& connect) {
    CDatabase database;
    database.OpenEx(connect, 0);
    CLogMessageTab set(&database);
    set.Open();
    std::vector<LogRow> rows;
    for (; !set.IsEOF(); set.MoveNext()) {
        rows.push_back({set.m_Priority, set.m_Timestamp, set.m_Message});
    }
    set.Close();
    return rows;
}

// Every [Warnings] row, read through a connection of its own.
inline std::vector<CLogWarningData> ReadWarningRows(const std::string& connect) {
    CDatabase database;
    database.OpenEx(connect, 0);
    CLogWarningTab set(&database);
    set.Open();
    std::vector<CLogWarningData> rows;
    for (; !set.IsEOF(); set.MoveNext()) {
        rows.emplace_back(set.m_Timestamp, static_cast<std::int16_t>(set.m_Typ), set.m_User);
    }
    set.Close();
    return rows;
}

// Appends [Warnings] rows through a connection of its own.
inline void AppendWarningRows(const std::string& connect,
                              const std::vector<CLogWarningData>& rows) {
    CDatabase database;
    database.OpenEx(connect, 0);
    CLogWarningTab set(&database);
    set.Open();
    for (const auto& row : rows) {
        set.AddNew();
        set.m_Timestamp = row.GetTimestamp();
        set.m_Typ = row.GetTyp();
        set.m_User = row.GetUser();
        set.Update();
    }
    set.Close();
}

// True when text is the log time text of a second from before to after.
inline bool IsLogTimeBetween(const std::string& text, std::time_t before, std::time_t after) {
    for (std::time_t t = before; t <= after; ++t) {
        if (FormatLocalTime(t) == text) return true;
    }
    return false;
}

}  // namespace ostrel::test
