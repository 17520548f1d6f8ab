/*
 * Turns the watchdog timeout into a repeating timer whose ticks, delivered by the thread's event
 * loop, send the keep-alives.
 */
#include "platform/systemd_watchdog_feeder.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/systemd_notifier.h"

namespace ostrel {

CWatchdogFeeder::CWatchdogFeeder(const CSystemdNotifier& notifier, QObject* parent)
    : QObject(parent), m_notifier(notifier) {
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CWatchdogFeeder::Feed);
}

void CWatchdogFeeder::Start() {
    const auto timeout = m_notifier.WatchdogTimeout();
    if (!timeout) return;
    // A timeout of 400000 microseconds gives 200 ms. Below 2 ms the half truncates to 0, which the
    // clamp lifts to 1, as a QTimer with interval 0 fires on every turn of the loop.
    const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout / 2);
    const auto period = std::clamp<std::chrono::milliseconds::rep>(half.count(), 1,
                                                                   std::numeric_limits<int>::max());
    Feed();
    m_timer.start(static_cast<int>(period));
}

void CWatchdogFeeder::Feed() {
    if (!m_healthy || m_healthy()) m_notifier.Watchdog();
}

void CWatchdogFeeder::Stop() {
    m_timer.stop();
}

}  // namespace ostrel
