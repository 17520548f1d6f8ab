// CRtl433Source: radio sensors through rtl_433. Start runs the command (the
// Rtl433Command setting, split by SplitCommandLine) as a child process
// without a shell and reads its JSON lines (ParseRtl433Line). The readings
// of the one sensor named by the sensor setting ("<model>/<id>", or
// "<model>/<id>/<channel>" when its lines have a channel) go to the reading
// sink, its rain counter as the day's whole millimetres (CRainDayCounter:
// nothing for its first reading). Every other sensor that carries a weather
// value is logged once, "rtl_433: Sensor <name> gehört: <quantities>"
// (priority 0); all that were heard (at most kMaxHeard) are listed for the
// settings dialog.
//
// The child: "rtl_433 gestartet (<program>)" (priority 0) when it runs.
// When it ends it is started again after a delay, 5 s at first, doubled at
// each further end up to 5 minutes, and back to 5 s once a line with a
// reading came: one line "rtl_433 beendet (Exit-Code <n>[: <its last error
// line>]), neuer Start in <s> s" (priority 2). A program that cannot be
// started (not installed) is one line, "rtl_433: <program> kann nicht
// gestartet werden: <reason>" (priority 2), and tried again as quietly at
// the same delays. An unclosed quote in the command is one line and starts
// nothing. Stop (and the destructor) ends the child: SIGTERM, then SIGKILL
// after 2 s; it is not started again.
//
// UI thread only (the child's output is read from the event loop).
#pragma once

#include <QObject>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/measured_quantity.h"
#include "server/measurement/sources/rain_day_counter.h"

namespace ostrel {

class CRtl433Source : public QObject {
    Q_OBJECT
public:
    using ReadingSink = std::function<void(Quantity q, double value)>;
    using LogSink = std::function<void(const std::string& text, int priority)>;
    using Clock = std::function<std::int64_t()>;

    static constexpr std::chrono::milliseconds kFirstRestart{5000};
    static constexpr std::chrono::milliseconds kMaxRestart{300000};
    static constexpr std::chrono::milliseconds kStopGrace{2000};
    static constexpr std::size_t kMaxHeard = 256;
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    CRtl433Source(std::string command, std::string sensor, ReadingSink readings, LogSink log,
                  Clock clock = {}, QObject* parent = nullptr);
    ~CRtl433Source() override;

    // Starts the child; nothing for an empty command.
    void Start();
    void Stop();

    // The names of the weather sensors heard since the start, in the order
    // first heard.
    std::vector<std::string> HeardSensors() const { return m_heard; }
    bool IsRunning() const { return m_process.state() != QProcess::NotRunning; }
    // How often the child was started.
    int Starts() const { return m_starts; }
    // For tests: the first and the longest delay before a new start.
    void SetRestartDelays(std::chrono::milliseconds first, std::chrono::milliseconds max);

private:
    void Launch();
    void OnOutput();
    void OnErrorOutput();
    void OnFinished(int exitCode, QProcess::ExitStatus status);
    void OnError(QProcess::ProcessError error);
    // Starts again after the current delay and doubles it; returns the delay.
    std::chrono::milliseconds ScheduleRestart();
    void HandleLine(std::string_view line);

    const std::string m_command;
    const std::string m_sensor;
    ReadingSink m_readings;
    LogSink m_log;
    Clock m_clock;
    QProcess m_process;
    QTimer m_restart;
    std::string m_program;
    QStringList m_arguments;
    std::string m_buffer;
    std::string m_errorBuffer;
    std::string m_lastError;  // the child's last line on stderr
    std::vector<std::string> m_heard;
    CRainDayCounter m_rain;
    std::chrono::milliseconds m_firstDelay = kFirstRestart;
    std::chrono::milliseconds m_maxDelay = kMaxRestart;
    std::chrono::milliseconds m_delay = kFirstRestart;
    bool m_stopping = false;
    bool m_failReported = false;
    int m_starts = 0;
};

}  // namespace ostrel
