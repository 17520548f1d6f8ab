// ILogWindow: what the log manager needs of the server's main window, the
// list that shows every log line. The window implements it; the log manager
// holds a non-owning pointer while the window lives. UI thread only.
#pragma once

#include <string>

namespace ostrel {

class ILogWindow {
public:
    virtual ~ILogWindow() = default;
    // True while the window exists on screen (created and not yet destroyed);
    // lines are only shown then.
    virtual bool HasWindowHandle() const = 0;
    // Appends one line (message, its time text, its priority = icon number).
    virtual void AddLogLine(const std::string& message, const std::string& timeText,
                            int priority) = 0;
};

}  // namespace ostrel
