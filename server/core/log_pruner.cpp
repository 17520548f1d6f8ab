/*
 * Works through a pruning pass as a chain of single-shot timer turns. BeginPass fixes the days to
 * keep and arms the timer; RunBatch picks a reference time and hands one batch to the core, whose
 * answer arms the timer again or ends the pass. m_running stays set along the whole chain, and
 * Start has to come first because the reference times build on the clocks it records.
 */
#include "server/core/log_pruner.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "platform/message_box.h"
#include "server/core/clock_jump_detector.h"
#include "server/core/server_core.h"

namespace ostrel {

namespace {
constexpr std::int64_t kDaySeconds = 24 * 60 * 60;
}  // namespace

CLogPruner::CLogPruner(CServerCore& core, QObject* parent)
    : QObject(parent),
      m_core(core),
      m_now([] { return std::int64_t(std::time(nullptr)); }),
      m_boot(BootClockNow) {
    m_dayTimer.setObjectName("logPruneDayTimer");
    m_dayTimer.setInterval(kDayMs);
    connect(&m_dayTimer, &QTimer::timeout, this, &CLogPruner::BeginPass);
    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(0);
    connect(&m_batchTimer, &QTimer::timeout, this, &CLogPruner::RunBatch);
}

void CLogPruner::Start() {
    m_startWall = m_now();
    m_startBoot = m_boot();
    m_dayTimer.start();
    BeginPass();
}

void CLogPruner::BeginPass() {
    if (m_running) return;
    m_keepDays = m_core.GetLogKeepDays();
    if (m_keepDays <= 0) return;
    m_running = true;
    m_removed = 0;
    // An explicit 0, since start(kWaitForLogMs) in RunBatch leaves its interval in the timer.
    m_batchTimer.start(0);
}

// Called before each batch: while row count and newest time match those last taken, m_earlierLeft
// keeps its countdown instead of starting over.
bool CLogPruner::TakeEarlierLines() {
    const std::optional<CLogManager::EarlierLines> earlier =
        m_core.GetLogManager().GetEarlierLines();
    if (!earlier) return false;
    // The log opened again (new settings): what it holds now is earlier.
    if (!m_earlierTaken || earlier->rows != m_earlierRows || earlier->newest != m_earlierNewest) {
        m_earlierTaken = true;
        m_earlierRows = earlier->rows;
        m_earlierNewest = earlier->newest;
        m_earlierLeft = earlier->rows;
    }
    return true;
}

void CLogPruner::RunBatch() {
    ScopedBoxDeferral deferral;
    if (!TakeEarlierLines()) {
        m_batchTimer.start(kWaitForLogMs);
        return;
    }
    const std::int64_t wall = m_now();
    const std::int64_t running =
        std::chrono::duration_cast<std::chrono::seconds>(m_boot() - m_startBoot).count();
    std::int64_t reference = 0;
    if (m_earlierLeft > 0) {
        // Earlier lines first, on their own time line; one whose newest time
        // cannot be read keeps them (and the lines after them).
        if (!m_earlierNewest) {
            EndPass();
            return;
        }
        // With the newest earlier line at day 100, the wall clock at day 830 and one day of
        // running, this gives day 101, so 90 days to keep spare the lines from day 11 on.
        reference = std::min(wall, *m_earlierNewest + running);
    } else {
        reference = std::min(wall, m_startWall + running);
    }
    ++m_batches;
    m_core.PruneLogBatch(reference, m_keepDays * kDaySeconds, kBatchRows, this,
                         [this](Answer<long> answer) {
                             // A failed batch counts as none removed and so ends the pass; the
                             // next day's pass tries again.
                             const long removed = answer.Ok() ? *answer.value : 0;
                             if (removed > 0) {
                                 // Reaching zero moves the next batch on to this run's own time
                                 // line.
                                 m_earlierLeft = std::max(0L, m_earlierLeft - removed);
                                 m_removed += removed;
                                 m_batchTimer.start(0);
                                 return;
                             }
                             EndPass();
                         });
}

void CLogPruner::EndPass() {
    m_running = false;
    if (m_removed > 0) {
        m_core.Log("Protokoll bereinigt: " + std::to_string(m_removed) + " Einträge älter als " +
                       std::to_string(m_keepDays) + " Tage gelöscht",
                   kLogEvent);
    }
}

}  // namespace ostrel
