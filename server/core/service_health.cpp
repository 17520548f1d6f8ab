/*
 * Judges liveness by the age of time stamps: the acquisition timer and the database workers leave
 * them, and IsHealthy compares them with now. Start must come first, as it gives every stamp its
 * first value; Probe then has the workers renew theirs.
 */
#include "server/core/service_health.h"

#include <algorithm>

#include "server/core/running_server.h"
#include "server/core/server_core.h"

namespace ostrel {

CServiceHealth::CServiceHealth(CServerCore& core, CRunningServer& server,
                               std::chrono::milliseconds watchdogPeriod, QObject* parent)
    : QObject(parent),
      m_core(core),
      m_server(server),
      m_watchdogPeriod(watchdogPeriod),
      m_answers(std::make_shared<Answers>()) {
    // Connected after the running server's own slot: runs once the cycle is done.
    connect(&m_server.GetAcquisitionTimer(), &QTimer::timeout, this,
            [this] { m_lastCycle = Clock::now(); });
    connect(&m_probeTimer, &QTimer::timeout, this, &CServiceHealth::Probe);
}

void CServiceHealth::Start() {
    const Clock::time_point now = Clock::now();
    m_lastCycle = now;
    for (auto& answer : *m_answers) answer = now.time_since_epoch().count();
    // A period of 30000 ms probes every 7500 ms. The lower bound keeps a period under 4 ms from
    // giving interval 0; the upper one holds from 240000 ms on and keeps the cast to int in range.
    const auto quarter = std::max<std::chrono::milliseconds::rep>(m_watchdogPeriod.count() / 4, 1);
    m_probeTimer.start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(quarter, 60000)));
    Probe();
}

void CServiceHealth::Probe() {
    // Each job owns a share of the array, so one that runs after this object is gone still writes
    // to live memory.
    const auto answer = [answers = m_answers](std::size_t worker) {
        return [answers, worker] { (*answers)[worker] = Clock::now().time_since_epoch().count(); };
    };
    m_core.GetUserManager().Probe(answer(0));
    m_core.GetMeasuredDataManager().Probe(answer(1));
    m_core.GetLogManager().Probe(answer(2));
}

bool CServiceHealth::IsHealthy() const {
    const Clock::time_point now = Clock::now();
    const auto period = std::chrono::milliseconds(m_server.GetAcquisitionTimer().interval());
    // The interval is read at each call: at 10000 ms, a cycle 20000 ms old still passes.
    if (now - m_lastCycle > 2 * period) return false;
    return std::all_of(m_answers->begin(), m_answers->end(), [&](const auto& answer) {
        return now - Clock::time_point(Clock::duration(answer.load())) <= m_watchdogPeriod;
    });
}

}  // namespace ostrel
