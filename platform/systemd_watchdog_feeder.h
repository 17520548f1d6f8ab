// CWatchdogFeeder: feeds the service manager's watchdog from the Qt event
// loop. Start sends a keep-alive at once and then one every half of the
// notifier's watchdog timeout, from a timer of the thread's event loop: as
// long as the loop turns, the manager hears from the service; when the loop
// hangs, the keep-alives stop and the manager restarts the service. When the
// manager wants no keep-alives, Start does nothing.
//
// Borrows the notifier (which must outlive it). Lives on the thread whose
// loop it watches (the main thread).
#pragma once

#include <QObject>
#include <QTimer>

namespace ostrel {

class CSystemdNotifier;

class CWatchdogFeeder : public QObject {
    Q_OBJECT
public:
    explicit CWatchdogFeeder(const CSystemdNotifier& notifier, QObject* parent = nullptr);

    void Start();
    void Stop();
    bool IsFeeding() const { return m_timer.isActive(); }
    // The period of the keep-alives in milliseconds (0 before Start or when
    // none are wanted).
    int PeriodMs() const { return m_timer.isActive() ? m_timer.interval() : 0; }

private:
    const CSystemdNotifier& m_notifier;
    QTimer m_timer;
};

}  // namespace ostrel
