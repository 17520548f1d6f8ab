#include "platform/qt_termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace ostrel {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// Shared with the handler: the pipe's write end and whether a first signal
// came. -1: no object lives.
volatile sig_atomic_t g_writeFd = -1;
volatile sig_atomic_t g_firstSignal = 0;
struct sigaction g_previous[std::size(kSignals)];

void OnSignal(int signal) {
    if (g_firstSignal != 0) {
        // The orderly end is under way: end now, as this signal would.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);  // delivered when this handler returns
        return;
    }
    g_firstSignal = signal;
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    (void)!::write(g_writeFd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

CTerminationSignals::CTerminationSignals(QObject* parent) : QObject(parent) {
    if (g_writeFd != -1) throw std::logic_error("CTerminationSignals: one at a time");
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    g_firstSignal = 0;
    g_writeFd = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this,
            &CTerminationSignals::OnReadable);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Either signal waits while the handler of the other runs.
    for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

CTerminationSignals::~CTerminationSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    g_writeFd = -1;
    m_notifier.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void CTerminationSignals::OnReadable() {
    unsigned char byte = 0;
    int signal = 0;
    while (::read(m_pipe[0], &byte, 1) == 1) signal = byte;
    if (signal == 0 || m_emitted) return;
    m_emitted = true;
    emit Requested(signal);
}

}  // namespace ostrel
