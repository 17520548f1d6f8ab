/*
 * Keeps an rtl_433 child process running and turns its output into readings. Qt signals drive it:
 * OnOutput cuts stdout into lines for HandleLine, while the end of the child or a failed start
 * goes through ScheduleRestart and the timer back to Launch. These paths share the current delay,
 * which grows with each restart and falls back when a weather line arrives. m_stopping breaks the
 * circle, so Stop sets it before it touches the timer or the process.
 */
#include "server/measurement/sources/rtl433_source.h"

#include <algorithm>
#include <ctime>

#include "server/context/server_context.h"
#include "server/measurement/sources/rtl433_reading.h"
#include "server/measurement/sources/unit_conversion.h"

namespace ostrel {
namespace {

constexpr std::size_t kMaxErrorChars = 200;

// A line of the child's as it may stand in the log: printable, bounded.
std::string Printable(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, kMaxErrorChars)) {
        const auto u = static_cast<unsigned char>(c);
        // Tested on the unsigned value: where char is signed, the bytes of a UTF-8 umlaut are
        // negative and would turn into blanks.
        out += (u >= 0x20 && u != 0x7f) ? c : ' ';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Takes the complete lines out of buffer; an over-long line is dropped.
template <class F>
void TakeLines(std::string& buffer, const QByteArray& bytes, std::size_t maxBytes, F handle) {
    buffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::size_t start = 0, end;
    while ((end = buffer.find('\n', start)) != std::string::npos) {
        // The view points into buffer, so handle must be done with it on return. Given ab, a
        // newline and cd, it gets ab, and cd waits in buffer for more bytes.
        handle(std::string_view(buffer).substr(start, end - start));
        start = end + 1;
    }
    buffer.erase(0, start);
    if (buffer.size() > maxBytes) buffer.clear();
}

}  // namespace

CRtl433Source::CRtl433Source(std::string command, std::string sensor, ReadingSink readings,
                             LogSink log, Clock clock, QObject* parent)
    : QObject(parent),
      m_command(std::move(command)),
      m_sensor(std::move(sensor)),
      m_readings(std::move(readings)),
      m_log(std::move(log)),
      m_clock(std::move(clock)) {
    if (!m_clock) m_clock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    m_restart.setSingleShot(true);
    connect(&m_restart, &QTimer::timeout, this, &CRtl433Source::Launch);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &CRtl433Source::OnOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &CRtl433Source::OnErrorOutput);
    connect(&m_process, &QProcess::finished, this, &CRtl433Source::OnFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &CRtl433Source::OnError);
    connect(&m_process, &QProcess::started, this, [this] {
        ++m_starts;
        // Once a child has run, a later failed start is worth a log line again.
        m_failReported = false;
        if (m_log) m_log("rtl_433 gestartet (" + m_program + ")", kLogEvent);
    });
}

// Stops while the members still exist, because waiting for the child runs OnFinished, which uses
// them.
CRtl433Source::~CRtl433Source() {
    Stop();
}

void CRtl433Source::SetRestartDelays(std::chrono::milliseconds first,
                                     std::chrono::milliseconds max) {
    m_firstDelay = m_delay = first;
    m_maxDelay = max;
}

void CRtl433Source::Start() {
    if (m_command.empty()) return;
    const auto words = SplitCommandLine(m_command);
    if (!words || words->empty()) {
        if (m_log)
            m_log(
                "rtl_433: Befehl nicht lesbar (Anführungszeichen nicht geschlossen): " + m_command,
                kLogFailure);
        return;
    }
    m_program = words->front();
    m_arguments.clear();
    for (std::size_t i = 1; i < words->size(); ++i)
        m_arguments << QString::fromStdString((*words)[i]);
    // Launch does nothing while this is set, so it is cleared first; that also allows a Start
    // after a Stop.
    m_stopping = false;
    Launch();
}

// Blocks for up to two grace periods, about 4 s. Output still pending when the child ends is
// handled even now, so the sinks must stay usable until Stop returns.
void CRtl433Source::Stop() {
    m_stopping = true;
    m_restart.stop();
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();  // SIGTERM
    if (!m_process.waitForFinished(static_cast<int>(kStopGrace.count()))) {
        m_process.kill();  // SIGKILL
        m_process.waitForFinished(static_cast<int>(kStopGrace.count()));
    }
}

void CRtl433Source::Launch() {
    if (m_stopping) return;
    // A half line left by the previous child must not be joined to the first line of the new one,
    // nor its last error be reported for it.
    m_buffer.clear();
    m_errorBuffer.clear();
    m_lastError.clear();
    m_process.start(QString::fromStdString(m_program), m_arguments, QIODevice::ReadOnly);
}

void CRtl433Source::OnError(QProcess::ProcessError error) {
    // Qt emits no finished signal after a failed start, so the retry is scheduled here. A crash
    // does reach OnFinished; scheduling it here too would double the delay twice.
    if (error != QProcess::FailedToStart || m_stopping) return;
    if (!m_failReported && m_log) {
        m_log("rtl_433: " + m_program +
                  " kann nicht gestartet werden: " + m_process.errorString().toStdString(),
              kLogFailure);
    }
    m_failReported = true;
    ScheduleRestart();
}

void CRtl433Source::OnFinished(int exitCode, QProcess::ExitStatus status) {
    // Drains both pipes first: the last error line belongs in the message, and a late weather line
    // may reset the delay that ScheduleRestart is about to use.
    OnOutput();
    OnErrorOutput();
    if (m_stopping) return;
    std::string text = status == QProcess::CrashExit
                           ? "rtl_433 beendet (abgestürzt"
                           : "rtl_433 beendet (Exit-Code " + std::to_string(exitCode);
    if (!m_lastError.empty()) text += ": " + m_lastError;
    const auto delay = ScheduleRestart();
    text += "), neuer Start in " + std::to_string((delay.count() + 999) / 1000) + " s";
    if (m_log) m_log(text, kLogFailure);
}

// The delay in use is returned and the doubled one kept for next time: 5, 10, 20, 40, 80, 160,
// then 300 s, as 320 is over the limit.
std::chrono::milliseconds CRtl433Source::ScheduleRestart() {
    const std::chrono::milliseconds delay = m_delay;
    m_delay = std::min(m_delay * 2, m_maxDelay);
    m_restart.start(delay);
    return delay;
}

void CRtl433Source::OnOutput() {
    TakeLines(m_buffer, m_process.readAllStandardOutput(), kMaxLineBytes,
              [this](std::string_view line) { HandleLine(line); });
}

void CRtl433Source::OnErrorOutput() {
    TakeLines(m_errorBuffer, m_process.readAllStandardError(), kMaxLineBytes,
              [this](std::string_view line) {
                  const std::string text = Printable(line);
                  if (!text.empty()) m_lastError = text;
              });
}

void CRtl433Source::HandleLine(std::string_view line) {
    const auto reading = ParseRtl433Line(line);
    if (!reading || !reading->CarriesWeather()) return;
    m_delay = m_firstDelay;  // the child works
    const std::string name = reading->SensorName();
    const bool known = std::find(m_heard.begin(), m_heard.end(), name) != m_heard.end();
    if (!known && m_heard.size() < kMaxHeard) m_heard.push_back(name);
    if (name != m_sensor) {
        // For a new sensor the last entry equals name just when it was added above. Once the list
        // is full, further sensors are neither listed nor logged, which keeps both bounded.
        if (!known && m_heard.size() <= kMaxHeard && m_heard.back() == name && m_log)
            m_log("rtl_433: Sensor " + name + " gehört: " + reading->QuantitiesText(), kLogEvent);
        return;
    }
    if (!m_readings) return;
    for (Quantity q : kAllQuantities) {
        if (const auto value = reading->Value(q)) m_readings(q, *value);
    }
    if (reading->rainCounterMm) {
        // Reached for the named sensor only, so the counters of differently named sensors never
        // mix.
        if (const auto today = m_rain.Add(*reading->rainCounterMm, m_clock()))
            m_readings(Quantity::Precipitation, WholeMillimetres(*today));
    }
}

}  // namespace ostrel
