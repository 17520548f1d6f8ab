// CSystemdNotifier: tells the service manager (systemd, a Type=notify unit)
// how the service stands, through libsystemd's sd_notify:
//   Ready()      "READY=1": the service does its work now (start-up is over)
//   Status(t)    "STATUS=<t>": one line that `systemctl status` shows
//   Watchdog()   "WATCHDOG=1": a keep-alive, sent only when the manager
//                asks for them (WATCHDOG_USEC set, WATCHDOG_PID unset or
//                this process); otherwise nothing is sent
//   Stopping()   "STOPPING=1": the orderly end has begun
// Each returns true when the message was handed to the manager. Outside
// systemd (no NOTIFY_SOCKET) every call sends nothing and returns false, so
// the window version may use the same object.
//
// The watchdog's timeout is read from the environment once, at
// construction. Keep-alives are meant to come from the event loop
// (CWatchdogFeeder), so that a loop that hangs is noticed and the service
// restarted. Owns nothing; every call is thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace ostrel {

class CSystemdNotifier {
public:
    CSystemdNotifier();

    bool Ready() const;
    bool Stopping() const;
    bool Status(const std::string& text) const;
    bool Watchdog() const;

    // The time within which the manager wants a keep-alive, nullopt when it
    // wants none.
    std::optional<std::chrono::microseconds> WatchdogTimeout() const { return m_watchdog; }

private:
    std::optional<std::chrono::microseconds> m_watchdog;
};

}  // namespace ostrel
