// CWatchdogFeeder: feeds the service manager's watchdog from the Qt event
// loop. Start sends a keep-alive at once and then one every half of the
// notifier's watchdog timeout, from a timer of the thread's event loop: as
// long as the loop turns, the manager hears from the service; when the loop
// hangs, the keep-alives stop and the manager restarts the service. When the
// manager wants no keep-alives, Start does nothing. With a condition set,
// each keep-alive is sent only when the condition holds at its time, so
// that a service that turns but no longer works is restarted as well.
//
// Borrows the notifier (which must outlive it). Lives on the thread whose
// loop it watches (the main thread).
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

namespace ostrel {

class CSystemdNotifier;

class CWatchdogFeeder : public QObject {
    Q_OBJECT
public:
    explicit CWatchdogFeeder(const CSystemdNotifier& notifier, QObject* parent = nullptr);

    // Asked before each keep-alive (on this thread); none: always.
    void SetCondition(std::function<bool()> healthy) { m_healthy = std::move(healthy); }
    void Start();
    void Stop();
    bool IsFeeding() const { return m_timer.isActive(); }
    // The period of the keep-alives in milliseconds (0 before Start or when
    // none are wanted).
    int PeriodMs() const { return m_timer.isActive() ? m_timer.interval() : 0; }

private:
    const CSystemdNotifier& m_notifier;
    QTimer m_timer;
    std::function<bool()> m_healthy;

    void Feed();
};

}  // namespace ostrel
