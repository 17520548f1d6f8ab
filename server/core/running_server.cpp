#include "server/core/running_server.h"

#include <limits>

#include "common/net_message.h"
#include "common/records.h"
#include "platform/message_box.h"
#include "server/core/server_core.h"

namespace ostrel {
namespace {

constexpr const char* kAutoWarningUser = "AutoWarning";
constexpr int kMinuteMs = 60000;

}  // namespace

CRunningServer::CRunningServer(CServerCore& core, QObject* parent)
    : QObject(parent),
      m_core(core),
      m_logPruner(core),
      m_clients(core),
      m_listenSocket(core, m_clients) {
    m_timer.setObjectName("timer23");
    connect(&m_timer, &QTimer::timeout, this, &CRunningServer::OnAcquisitionTimer);
}

CRunningServer::~CRunningServer() {
    Stop();
}

void CRunningServer::Start() {
    if (m_started) return;
    m_started = true;
    m_core.Log("Programm erfolgreich gestartet!", kLogEvent);
    RestartAcquisitionTimer(m_core.GetMeasurementSettings().m_Trigger);
    m_logPruner.Start();
    // A port that cannot be bound is not reported: the server runs without clients.
    m_listenSocket.SetMaxClients(m_core.GetMaxClients());
    m_listenSocket.Listen();
}

void CRunningServer::Stop() {
    m_timer.stop();
}

int CRunningServer::TimerPeriodMs(int trigger) {
    if (trigger <= 0) return kMinuteMs;
    // Periods beyond what a timer can hold are capped (about 24 days).
    constexpr int kMaxMinutes = std::numeric_limits<int>::max() / kMinuteMs;
    if (trigger > kMaxMinutes) return std::numeric_limits<int>::max();
    return trigger * kMinuteMs;
}

void CRunningServer::RestartAcquisitionTimer(int trigger) {
    m_timer.stop();
    m_timer.start(m_periodOverrideMs.value_or(TimerPeriodMs(trigger)));
    ++m_timerStarts;
}

void CRunningServer::SetAcquisitionPeriodMs(int periodMs) {
    m_periodOverrideMs = periodMs;
    if (m_timer.isActive()) RestartAcquisitionTimer(m_core.GetMeasurementSettings().m_Trigger);
}

void CRunningServer::OnAcquisitionTimer() {
    // Boxes raised during the cycle wait until it has returned.
    ScopedBoxDeferral deferral;
    switch (m_core.AutoProcessData()) {
        case 0:
            m_core.Log("Messdaten erfolgreich gelesen, keine Warnungen festgestellt!", kLogEvent);
            break;
        case 1: {
            m_core.Log("Messdaten erfolgreich gelesen, Glatteis-Warnung festgestellt!", kLogEvent);
            m_core.AddWarning(BlackIce, kAutoWarningUser);
            CNetMessage message(NETMSG_BLACK_ICE_WARNING);
            m_clients.SendMessage(message);
            break;
        }
        case 2: {
            m_core.Log("Messdaten erfolgreich gelesen, Sturm-Warnung festgestellt!", kLogEvent);
            m_core.AddWarning(Storm, kAutoWarningUser);
            CNetMessage message(NETMSG_STORM_WARNING);
            m_clients.SendMessage(message);
            break;
        }
        default:
            m_core.Log("Fehler beim Einlesen der Messdaten!!", kLogFailure);
            break;
    }
}

}  // namespace ostrel
