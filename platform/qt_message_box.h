// The programs' message-box handler: a modal QMessageBox owned by the
// topmost modal window (so that a window manager keeps it above the dialog
// that raised it). A box requested from another thread is handed to the UI
// thread, and the caller waits for the answer.
//
// It also installs the deferred-box sink (message_box.h): a box raised while
// a socket or timer handler runs is queued and shown from the event loop
// once the handler has returned; a box deferred on another thread (the
// database workers defer all theirs) is handed to the UI thread's queue, and
// that thread goes on at once. While a box of one kind (text, caption,
// icon) is queued or on screen, further boxes of that kind are dropped, so an
// outage that fails many operations gives one box. Install once, after the
// QApplication exists; UI thread.
#pragma once

#include <cstddef>

namespace ostrel {

void InstallQtMessageBoxHandler();

// Deferred boxes queued or on screen now (for tests).
std::size_t PendingDeferredBoxes();

}  // namespace ostrel
