// The programs' message-box handler: a modal QMessageBox. A box requested
// from another thread is handed to the UI thread, and the caller waits for
// the answer. Install once, after the QApplication exists.
#pragma once

namespace ostrel {

void InstallQtMessageBoxHandler();

}  // namespace ostrel
