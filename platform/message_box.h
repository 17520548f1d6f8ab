// One function shows every message box of the programs. The programs install
// a Qt handler (qt_message_box.h); tests install a MessageBoxRecorder and
// assert on the exact texts. Without a handler a box is written to stderr and
// answered with its default button. Thread-safe: the handler decides where
// the box is shown; ShowMessageBox blocks until it is answered.
//
// Deferred boxes: while a ScopedBoxDeferral lives on the calling thread (a
// socket notification or a timer tick being handled), a box with only an OK
// button is handed to the deferred-box sink and ShowMessageBox answers Ok at
// once, so that no nested event loop runs inside the handler. The programs'
// sink (qt_message_box.h) shows it after the handler has returned, one box
// per kind (text, caption, icon) at a time. Without a sink the box goes to
// the handler at once. Yes/No boxes are never deferred: their answer is
// needed.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel {

enum class MbIcon { None, Warning, Error, Information, Question };
enum class MbButtons { Ok, YesNo };
enum class MbResult { Ok, Yes, No };

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    MbIcon icon = MbIcon::None;
    MbButtons buttons = MbButtons::Ok;
    bool operator==(const MessageBoxRequest&) const = default;
};

using MessageBoxHandler = std::function<MbResult(const MessageBoxRequest&)>;

// The program's name, the caption of boxes that name no caption of their own
// (set once at start-up: "Halvane", "Perolin", "Kestrum").
void SetApplicationName(const std::string& name);
const std::string& ApplicationName();

// The caption the system gives a box that has none (no owner window, no caption).
inline constexpr const char* kDefaultErrorCaption = "Error";

// Installs the handler; returns the one it replaces.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

MbResult ShowMessageBox(const std::string& text, const std::string& caption, MbIcon icon,
                        MbButtons buttons = MbButtons::Ok);
// A box captioned with the program's name.
MbResult ShowAppMessageBox(const std::string& text, MbIcon icon, MbButtons buttons = MbButtons::Ok);

// Defers OK boxes raised on this thread while it lives (nests).
class ScopedBoxDeferral {
public:
    ScopedBoxDeferral();
    ~ScopedBoxDeferral();
    ScopedBoxDeferral(const ScopedBoxDeferral&) = delete;
    ScopedBoxDeferral& operator=(const ScopedBoxDeferral&) = delete;
};

// Whether boxes raised on this thread are deferred now.
bool BoxesDeferred();

using DeferredBoxSink = std::function<void(const MessageBoxRequest&)>;
// Installs the sink that takes deferred boxes; returns the one it replaces.
DeferredBoxSink SetDeferredBoxSink(DeferredBoxSink sink);

// Records every box while it lives and answers Yes/No boxes with the next
// queued answer (Yes when none is queued). Restores the previous handler.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<MessageBoxRequest> Boxes() const;
    std::vector<std::string> Texts() const;
    void Clear();
    void QueueAnswer(MbResult answer);
    // Called (on the showing thread) for every box after it is recorded.
    void OnBox(std::function<void(const MessageBoxRequest&)> callback);

private:
    mutable std::mutex m_mutex;
    std::vector<MessageBoxRequest> m_boxes;
    std::vector<MbResult> m_answers;
    std::function<void(const MessageBoxRequest&)> m_callback;
    MessageBoxHandler m_previous;
};

}  // namespace ostrel
