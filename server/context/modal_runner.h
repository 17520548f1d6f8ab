// RunModal: shows a dialog modally and returns its result (QDialog::Accepted
// or Rejected). Every modal dialog of the server goes through it, so that a
// test can replace the one process-wide runner with its own (which fills
// the dialog, presses its buttons and returns the result) instead of
// blocking in QDialog::exec. UI thread only.
#pragma once

#include <QDialog>
#include <functional>

namespace ostrel {

using ModalRunner = std::function<int(QDialog& dialog)>;

// The runner in force; the default calls dialog.exec().
int RunModal(QDialog& dialog);

// Installs runner (empty = the default); returns the one it replaces.
ModalRunner SetModalRunner(ModalRunner runner);

// Installs a runner while it lives and restores the previous one after.
class ScopedModalRunner {
public:
    explicit ScopedModalRunner(ModalRunner runner)
        : m_previous(SetModalRunner(std::move(runner))) {}
    ~ScopedModalRunner() { SetModalRunner(std::move(m_previous)); }
    ScopedModalRunner(const ScopedModalRunner&) = delete;
    ScopedModalRunner& operator=(const ScopedModalRunner&) = delete;

private:
    ModalRunner m_previous;
};

}  // namespace ostrel
