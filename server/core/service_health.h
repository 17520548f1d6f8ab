// CServiceHealth: whether the running server still does its work, for the
// service manager's watchdog: the acquisition cycle has run within two of
// its periods (counted from Start until the first cycle), and each
// database worker (users, measured values, log) has answered a probe
// within the watchdog period. A probe is a job posted to each worker every
// quarter of that period; the worker answers by running it between its
// jobs, so a worker stuck in a database call stops the keep-alives.
//
// Borrows the core and the running server (both must outlive it). The
// answers are written on the workers and read here through atomics; all
// else on the main thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>

namespace ostrel {

class CServerCore;
class CRunningServer;

class CServiceHealth : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    CServiceHealth(CServerCore& core, CRunningServer& server,
                   std::chrono::milliseconds watchdogPeriod, QObject* parent = nullptr);

    // Counts from now and starts the probes.
    void Start();
    bool IsHealthy() const;

private:
    static constexpr std::size_t kWorkers = 3;
    using Answers = std::array<std::atomic<Clock::rep>, kWorkers>;

    void Probe();

    CServerCore& m_core;
    CRunningServer& m_server;
    std::chrono::milliseconds m_watchdogPeriod;
    std::shared_ptr<Answers> m_answers;  // shared with the probes in flight
    Clock::time_point m_lastCycle;
    QTimer m_probeTimer;
};

}  // namespace ostrel
