/*
 * Sends state messages to the service manager through sd_notify, reporting true only when one was
 * sent. The constructor reads the watchdog time-out once, and Watchdog stays silent without it.
 */
#include "platform/systemd_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

#include "platform/stderr_box.h"

namespace ostrel {
namespace {

bool Notify(const std::string& state) {
    // The environment stays, so that every later message finds the socket.
    return sd_notify(0, state.c_str()) > 0;
}

}  // namespace

CSystemdNotifier::CSystemdNotifier() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        m_watchdog = std::chrono::microseconds(static_cast<std::int64_t>(usec));
    }
}

bool CSystemdNotifier::Ready() const {
    return Notify("READY=1");
}

bool CSystemdNotifier::Stopping() const {
    return Notify("STOPPING=1");
}

bool CSystemdNotifier::Status(const std::string& text) const {
    // sd_notify separates assignments by newlines, so a line break in text would otherwise start a
    // new one.
    return Notify("STATUS=" + OneLine(text));
}

bool CSystemdNotifier::Watchdog() const {
    return m_watchdog.has_value() && Notify("WATCHDOG=1");
}

}  // namespace ostrel
