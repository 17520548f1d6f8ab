/*
 * Routes a message box to one of three receivers: the sink for an OK box raised under a deferral,
 * else the handler, else stderr. The handler, the sink and the program name are process-wide and
 * are replaced under one mutex, while the deferral depth is separate for each thread. The recorder
 * plugs into the same path by installing itself as the handler and putting the previous one back
 * when it ends.
 */
#include "platform/message_box.h"

#include <cstdio>

namespace ostrel {
namespace {
std::mutex g_mutex;
MessageBoxHandler g_handler;
DeferredBoxSink g_deferredSink;
std::string g_appName = "Halvane";
// A count rather than a flag, so that nested deferrals work: with two alive it is 2, and ending
// the inner one leaves 1, which still defers.
thread_local int t_deferralDepth = 0;
}  // namespace

ScopedBoxDeferral::ScopedBoxDeferral() {
    ++t_deferralDepth;
}

ScopedBoxDeferral::~ScopedBoxDeferral() {
    --t_deferralDepth;
}

bool BoxesDeferred() {
    return t_deferralDepth > 0;
}

DeferredBoxSink SetDeferredBoxSink(DeferredBoxSink sink) {
    std::lock_guard lock(g_mutex);
    // After the swap the parameter holds the old sink, which goes back to the caller.
    std::swap(g_deferredSink, sink);
    return sink;
}

void SetApplicationName(const std::string& name) {
    std::lock_guard lock(g_mutex);
    g_appName = name;
}

const std::string& ApplicationName() {
    return g_appName;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(g_mutex);
    std::swap(g_handler, handler);
    return handler;
}

MbResult ShowMessageBox(const std::string& text, const std::string& caption, MbIcon icon,
                        MbButtons buttons) {
    MessageBoxHandler handler;
    DeferredBoxSink sink;
    {
        // Both are copied so that they run with the mutex released. A handler may wait long for
        // its answer, and one that shows another box would lock this non-recursive mutex a second
        // time.
        std::lock_guard lock(g_mutex);
        handler = g_handler;
        sink = g_deferredSink;
    }
    const MessageBoxRequest request{text, caption, icon, buttons};
    if (sink && buttons == MbButtons::Ok && BoxesDeferred()) {
        sink(request);
        return MbResult::Ok;
    }
    if (handler) return handler(request);
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    return buttons == MbButtons::YesNo ? MbResult::Yes : MbResult::Ok;
}

MbResult ShowAppMessageBox(const std::string& text, MbIcon icon, MbButtons buttons) {
    std::string caption;
    {
        // The lock must end before ShowMessageBox, which takes the same mutex.
        std::lock_guard lock(g_mutex);
        caption = g_appName;
    }
    return ShowMessageBox(text, caption, icon, buttons);
}

MessageBoxRecorder::MessageBoxRecorder() {
    // The lambda keeps this, so the recorder must outlive its time as the handler. Nested
    // recorders must end in reverse order, as each restores the handler it found.
    m_previous = SetMessageBoxHandler([this](const MessageBoxRequest& request) {
        std::function<void(const MessageBoxRequest&)> callback;
        MbResult answer = request.buttons == MbButtons::YesNo ? MbResult::Yes : MbResult::Ok;
        {
            std::lock_guard lock(m_mutex);
            m_boxes.push_back(request);
            callback = m_callback;
            // Only Yes/No boxes use up answers: with No queued, an OK box gets Ok and the next
            // Yes/No box gets No.
            if (request.buttons == MbButtons::YesNo && !m_answers.empty()) {
                answer = m_answers.front();
                m_answers.erase(m_answers.begin());
            }
        }
        // Runs without m_mutex, so the callback may call Texts() or QueueAnswer(). This box's
        // answer is already chosen, so one queued here serves a later box.
        if (callback) callback(request);
        return answer;
    });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    SetMessageBoxHandler(std::move(m_previous));
}

std::vector<MessageBoxRequest> MessageBoxRecorder::Boxes() const {
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::vector<std::string> MessageBoxRecorder::Texts() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const auto& box : m_boxes) texts.push_back(box.text);
    return texts;
}

void MessageBoxRecorder::Clear() {
    std::lock_guard lock(m_mutex);
    // Queued answers and the callback stay in place.
    m_boxes.clear();
}

void MessageBoxRecorder::QueueAnswer(MbResult answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

void MessageBoxRecorder::OnBox(std::function<void(const MessageBoxRequest&)> callback) {
    std::lock_guard lock(m_mutex);
    m_callback = std::move(callback);
}

}  // namespace ostrel
