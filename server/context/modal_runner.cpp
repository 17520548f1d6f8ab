#include "server/context/modal_runner.h"

#include <utility>

namespace ostrel {
namespace {

ModalRunner& Runner() {
    static ModalRunner runner;
    return runner;
}

}  // namespace

int RunModal(QDialog& dialog) {
    // A copy, so that a runner which replaces itself while running stays alive.
    const ModalRunner runner = Runner();
    return runner ? runner(dialog) : dialog.exec();
}

ModalRunner SetModalRunner(ModalRunner runner) {
    return std::exchange(Runner(), std::move(runner));
}

}  // namespace ostrel
