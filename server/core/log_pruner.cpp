#include "server/core/log_pruner.h"

#include <ctime>
#include <string>

#include "platform/message_box.h"
#include "server/core/server_core.h"

namespace ostrel {

namespace {
constexpr std::int64_t kDaySeconds = 24 * 60 * 60;
}  // namespace

CLogPruner::CLogPruner(CServerCore& core, QObject* parent)
    : QObject(parent), m_core(core), m_now([] { return std::int64_t(std::time(nullptr)); }) {
    m_dayTimer.setObjectName("logPruneDayTimer");
    m_dayTimer.setInterval(kDayMs);
    connect(&m_dayTimer, &QTimer::timeout, this, &CLogPruner::BeginPass);
    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(0);
    connect(&m_batchTimer, &QTimer::timeout, this, &CLogPruner::RunBatch);
}

void CLogPruner::Start() {
    m_dayTimer.start();
    BeginPass();
}

void CLogPruner::BeginPass() {
    if (m_running) return;
    m_keepDays = m_core.GetLogKeepDays();
    if (m_keepDays <= 0) return;
    m_running = true;
    m_passNow = m_now();
    m_removed = 0;
    m_batchTimer.start();
}

void CLogPruner::RunBatch() {
    ScopedBoxDeferral deferral;
    ++m_batches;
    m_core.PruneLogBatch(m_passNow, m_keepDays * kDaySeconds, kBatchRows, this,
                         [this](Answer<long> answer) {
                             const long removed = answer.Ok() ? *answer.value : 0;
                             if (removed > 0) {
                                 m_removed += removed;
                                 m_batchTimer.start();
                                 return;
                             }
                             m_running = false;
                             if (m_removed > 0) {
                                 m_core.Log("Protokoll bereinigt: " + std::to_string(m_removed) +
                                                " Einträge älter als " +
                                                std::to_string(m_keepDays) + " Tage gelöscht",
                                            kLogEvent);
                             }
                         });
}

}  // namespace ostrel
