// CTerminationSignals: SIGTERM and SIGINT delivered into the Qt event loop,
// so that the program can end in order (the service when systemd stops it,
// either program on Ctrl+C). While the object lives, the first of these
// signals is written by the handler into a pipe that a QSocketNotifier of
// the creating thread's event loop watches; the loop then emits
// Requested(signal number) and the owner begins its orderly end.
//
// A second SIGTERM or SIGINT after the first ends the process at once, as
// the signal ends it by default (the handler restores the default action and
// raises the signal again, so the parent sees it killed by that signal): an
// orderly end that hangs never needs SIGKILL.
//
// The handlers are the process's: one object at a time (a second
// constructor throws std::logic_error). Destruction restores the previous
// handlers. Create and destroy on the thread that runs the event loop (the
// main thread); the handlers themselves run on any thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace ostrel {

class CTerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit CTerminationSignals(QObject* parent = nullptr);
    ~CTerminationSignals() override;
    CTerminationSignals(const CTerminationSignals&) = delete;
    CTerminationSignals& operator=(const CTerminationSignals&) = delete;

signals:
    // The first SIGTERM or SIGINT arrived (emitted once, from the event loop).
    void Requested(int signalNumber);

private:
    void OnReadable();

    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_emitted = false;
};

}  // namespace ostrel
