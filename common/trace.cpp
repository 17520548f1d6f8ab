/*
 * Sends each trace line to the calling thread's innermost capture, else to the process-wide sink
 * when one is installed.
 */
#include "common/trace.h"

namespace ostrel {
namespace {
TraceSink& Sink() {
    static TraceSink sink;
    return sink;
}
thread_local TraceCapture* t_capture = nullptr;
}  // namespace

void SetTraceSink(TraceSink sink) {
    Sink() = std::move(sink);
}

void Trace(const std::string& message, int priority) {
    if (t_capture != nullptr) {
        t_capture->m_lines.push_back({message, priority});
        return;
    }
    if (Sink()) Sink()(message, priority);
}

void EmitTrace(const std::vector<TraceLine>& lines) {
    for (const auto& line : lines) Trace(line.message, line.priority);
}

TraceCapture::TraceCapture() : m_previous(t_capture) {
    t_capture = this;
}
TraceCapture::~TraceCapture() {
    // Captures nest, so they must end in reverse order on the thread that made them.
    t_capture = m_previous;
}

}  // namespace ostrel
