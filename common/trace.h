// The trace lines of the records and messages ("CNetMessage::Serialize : load"
// and the like). The server installs a sink that forwards them to its log at
// the given priority; the client installs none, so nothing is written there.
// A TraceCapture collects the lines of the current thread instead, so that a
// decode attempt that turns out incomplete leaves no trace behind.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ostrel {

struct TraceLine {
    std::string message;
    int priority;
    bool operator==(const TraceLine&) const = default;
};

using TraceSink = std::function<void(const std::string& message, int priority)>;

// Installs the process-wide sink (empty = none). Call from the UI thread at start-up.
void SetTraceSink(TraceSink sink);
// Writes one trace line to the active capture of this thread, else to the sink.
void Trace(const std::string& message, int priority);
// Writes lines that an earlier capture collected, in order.
void EmitTrace(const std::vector<TraceLine>& lines);

class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    std::vector<TraceLine> Take() { return std::move(m_lines); }

private:
    friend void Trace(const std::string&, int);
    std::vector<TraceLine> m_lines;
    TraceCapture* m_previous;
};

}  // namespace ostrel
