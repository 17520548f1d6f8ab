/*
 * Runs the server between its start and its end: a timer drives the acquisition cycles, and
 * clients, the web page and MQTT are told of the outcome. Start logs, starts the timer, then opens
 * the ports, the web server and the optional MQTT publisher. Each cycle asks the core for data,
 * turns the result into log lines, stored warnings and client messages, and publishes last, so
 * that web and MQTT show the new state. A warning sent by a client takes a shorter way to the same
 * two outlets. Stop halts timers and publishers; StopInOrder also lets requests under way finish
 * before it closes the connections.
 */
#include "server/core/running_server.h"

#include <QEventLoop>
#include <QHostInfo>
#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/net_message.h"
#include "common/records.h"
#include "platform/database.h"
#include "platform/message_box.h"
#include "platform/user_folders.h"
#include "server/core/server_core.h"
#include "server/mqtt/mqtt_payloads.h"
#include "server/network/client_socket.h"
#include "server/web/web_snapshot.h"

namespace ostrel {
namespace {

// The user name stored with warnings that a cycle raises itself.
constexpr const char* kAutoWarningUser = "AutoWarning";
constexpr int kMinuteMs = 60000;
// How often the shut-down looks whether every request has been answered.
constexpr int kStopPollMs = 10;

}  // namespace

// Only builds and connects; nothing runs or listens before Start. The listening socket takes
// m_clients and the TLS socket takes the listening socket, so each must be declared after the one
// it refers to.
CRunningServer::CRunningServer(CServerCore& core, QObject* parent)
    : QObject(parent),
      m_core(core),
      m_logPruner(core),
      m_stationWatch(core),
      m_clients(core),
      m_listenSocket(core, m_clients),
      m_tlsSocket(core, m_listenSocket) {
    m_timer.setObjectName("timer23");
    connect(&m_timer, &QTimer::timeout, this, &CRunningServer::OnAcquisitionTimer);
    connect(&m_webRefresh, &QTimer::timeout, this, &CRunningServer::PublishWeb);
    connect(&m_clients, &ClientConnections::WarningAccepted, this,
            &CRunningServer::OnClientWarning);
}

CRunningServer::~CRunningServer() {
    // Also runs after StopInOrder, which has called Stop already, so everything in Stop must bear
    // a second call.
    Stop();
}

void CRunningServer::Start() {
    // Stop does not reset the flag, so a stopped server cannot be started again; it needs a new
    // object.
    if (m_started) return;
    m_started = true;
    m_core.Log("Programm erfolgreich gestartet!", kLogEvent);
    RestartAcquisitionTimer(m_core.GetMeasurementSettings().m_Trigger);
    m_logPruner.Start();
    m_stationWatch.Start();
    // A port that cannot be bound is logged; the owner sees it in the socket.
    m_listenSocket.SetMaxClients(m_core.GetMaxClients());
    StartListening();
    for (const auto& [text, priority] :
         m_web.Start(m_core.GetWebPort(), m_core.GetWebAddress()).logLines)
        m_core.Log(text, priority);
    // Gives the page its first snapshot at once instead of after the first refresh or cycle. If
    // the web server did not start, the call returns without effect.
    PublishWeb();
    if (m_web.IsRunning()) m_webRefresh.start(kWebRefreshMs);
    StartMqtt();
}

void CRunningServer::StartMqtt() {
    const MqttSettings& settings = m_core.GetSettings().GetMqttSettings();
    // An empty host switches MQTT off: m_mqtt stays null, and the other methods check for that.
    if (settings.m_Host.empty()) return;
    MqttOptions options;
    options.host = settings.m_Host;
    options.port = settings.m_Port;
    options.user = settings.m_User;
    options.password = settings.m_Password;
    options.tls = settings.m_Tls != 0;
    options.caFile = settings.m_CaFile;
    options.names.topic = settings.m_Topic;
    options.names.discoveryPrefix = settings.m_DiscoveryPrefix;
    options.names.nodeId = settings.m_NodeId;
    // A value is stale after three acquisition periods.
    const int periodMs =
        m_periodOverrideMs.value_or(TimerPeriodMs(m_core.GetMeasurementSettings().m_Trigger));
    // A trigger of 5 minutes gives 300000 ms and so 900 seconds. An overridden period below a
    // second divides to 0, which the lower bound raises to 1.
    options.names.expireAfterSeconds = std::max<std::int64_t>(1, 3 * (periodMs / 1000));
    options.names.swVersion = OSTREL_VERSION;
    m_mqtt = std::make_unique<CMqttPublisher>(
        std::move(options),
        [this](const std::string& text, int priority) { m_core.Log(text, priority); });
    m_mqtt->Start();
}

void CRunningServer::PublishMqtt(int cycleResult) {
    if (!m_mqtt) return;
    CMeasuredDataManager& measured = m_core.GetMeasuredDataManager();
    const std::unique_ptr<CMeasuredData> values = measured.PeekCurrentData();
    m_mqtt->PublishState(
        MqttStateJson(values.get(), measured.CurrentSources(), std::time(nullptr)));
    // The state above goes out after every cycle, but a failed one says nothing about the weather,
    // so both warnings keep their last value.
    if (cycleResult < kNoWarning || cycleResult > kStorm) return;
    // Both are set each time, so a cycle that finds a storm also clears an earlier black ice
    // warning, and one without a finding clears both.
    m_mqtt->SetWarning(MqttWarning::Storm, cycleResult == kStorm);
    m_mqtt->SetWarning(MqttWarning::BlackIce, cycleResult == kBlackIce);
}

// PlainListen and the TLS port are independent, so the server may listen on either or both. The
// one combination that would leave no port, plain off and TLS port 0, is logged and falls back to
// the plain port.
void CRunningServer::StartListening() {
    const int tlsPort = m_core.GetTlsPort();
    bool plain = m_core.GetPlainListen();
    if (!plain && tlsPort == 0) {
        // Without a TLS port no client could connect at all.
        m_core.Log("Netz: PlainListen 0 ohne TLS-Port, Port " +
                       std::to_string(m_core.GetListenPort()) + " bleibt offen",
                   kLogFailure);
        plain = true;
    }
    if (plain) m_listenSocket.Listen();
    if (tlsPort != 0) StartTls(tlsPort);
}

void CRunningServer::StartTls(int port) {
    // Checked before the cast to quint16 below, which would turn 65536 into 0.
    if (port < 1 || port > 65535) {
        m_core.Log("Netz: TLS-Port " + std::to_string(port) +
                       " kann nicht geöffnet werden: keine gültige Portnummer",
                   kLogFailure);
        return;
    }
    const TlsIdentityResult result =
        ObtainTlsIdentity(m_core.GetTlsCertFile(), m_core.GetTlsKeyFile(), ProgramDataFolder(),
                          QHostInfo::localHostName().toStdString());
    if (!result.identity) {
        m_core.Log(result.failure, kLogFailure);
        return;
    }
    m_tlsSocket.Listen(static_cast<quint16>(port), *result.identity);
}

// The timers stop first, so no new cycle or refresh starts while the web server and MQTT are shut
// down. Client connections and listening sockets are left to StopInOrder.
void CRunningServer::Stop() {
    m_timer.stop();
    m_stationWatch.Stop();
    m_webRefresh.stop();
    m_web.Stop();
    // "offline", then the network thread is joined.
    if (m_mqtt) m_mqtt->Stop();
}

void CRunningServer::StopInOrder() {
    Stop();
    // No newcomer: the listening socket closes and stays closed.
    QObject::disconnect(&m_clients, nullptr, &m_listenSocket, nullptr);
    m_listenSocket.close();
    m_tlsSocket.Stop();
    for (ClientSocket* client : m_clients.Connections()) client->StopTaking();
    // Asks for the list anew each time, because connections can end while the loop below runs.
    const auto waiting = [this] {
        const std::vector<ClientSocket*>& clients = m_clients.Connections();
        return std::any_of(clients.begin(), clients.end(),
                           [](const ClientSocket* c) { return c->HasRequestInFlight(); });
    };
    if (waiting()) {
        // Each request is answered within its deadline; the loop runs meanwhile.
        QEventLoop loop;
        // Looks every 10 ms whether requests are still in flight and leaves the loop when none is.
        // The single shot ends the wait after kNetworkStopBound in any case, so a hanging request
        // cannot hold up the shut-down.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!waiting()) loop.quit();
        });
        QTimer::singleShot(kNetworkStopBound, &loop, &QEventLoop::quit);
        poll.start(kStopPollMs);
        loop.exec();
    }
    // A walk over a copy: ending a connection takes it off the list.
    const std::vector<ClientSocket*> clients = m_clients.Connections();
    for (ClientSocket* client : clients) {
        client->EndByServer(
            "Netz: Server wird beendet, Verbindung geschlossen (" + client->Peer() + ")",
            kLogEvent);
    }
}

// Collects the figures afresh for each snapshot. The MQTT part stays unset without a publisher,
// and lastStoredRow is left to PublishWeb, which has the history at hand.
WebCounters CRunningServer::MakeWebCounters() {
    WebCounters counters;
    counters.clients = static_cast<std::uint32_t>(m_clients.Count());
    counters.pendingRows = m_core.GetMeasuredDataManager().PendingCount();
    counters.pendingLogLines = m_core.GetLogManager().PendingLineCount();
    counters.pendingWarnings = m_core.GetLogManager().PendingWarningCount();
    counters.databaseErrors = DatabaseErrorCount();
    counters.requestsServed = m_clients.RequestsServed();
    counters.stationUp = m_core.GetMeasuredDataManager().GetReader().IsDelivering();
    if (m_mqtt) {
        counters.mqtt = WebMqttCounters{m_mqtt->IsConnected(), m_mqtt->PublishedCount(),
                                        m_mqtt->ReconnectCount()};
    }
    counters.tlsFingerprint = m_tlsSocket.Fingerprint();
    return counters;
}

void CRunningServer::PublishWeb() {
    if (!m_web.IsRunning()) return;
    CMeasuredDataManager& measured = m_core.GetMeasuredDataManager();
    const std::unique_ptr<CMeasuredData> values = measured.PeekCurrentData();
    std::vector<CHistoryEntry> history = measured.PeekHistory();
    WebCounters counters = MakeWebCounters();
    // The newest row held, once nothing waits, is the newest one stored.
    if (!history.empty() && counters.pendingRows == 0)
        counters.lastStoredRow = history.back().m_Time;
    // The history is moved away here, so its last row has to be read before this call.
    m_web.Publish(MakeWebSnapshot(values.get(), std::time(nullptr), m_webWarning.Current(),
                                  std::move(history), counters, measured.CurrentSources()));
}

// Passes a client's warning on at once instead of waiting for the next cycle. It only ever
// switches an MQTT warning on; the next successful cycle sets both again from its own result.
void CRunningServer::OnClientWarning(int type) {
    m_webWarning.OnWarning(static_cast<std::int16_t>(type), std::time(nullptr));
    if (m_mqtt && (type == Storm || type == BlackIce))
        m_mqtt->SetWarning(type == Storm ? MqttWarning::Storm : MqttWarning::BlackIce, true);
    PublishWeb();
}

int CRunningServer::TimerPeriodMs(int trigger) {
    if (trigger <= 0) return kMinuteMs;
    // Periods beyond what a timer can hold are capped (about 24 days).
    constexpr int kMaxMinutes = std::numeric_limits<int>::max() / kMinuteMs;
    // The largest whole number of minutes is 35791, or 2147460000 ms; 35792 minutes would overflow
    // the int in the product below.
    if (trigger > kMaxMinutes) return std::numeric_limits<int>::max();
    return trigger * kMinuteMs;
}

// A period set by SetAcquisitionPeriodMs wins over the trigger. Restarting begins a full period
// anew, whatever had passed of the old one.
void CRunningServer::RestartAcquisitionTimer(int trigger) {
    m_timer.stop();
    m_timer.start(m_periodOverrideMs.value_or(TimerPeriodMs(trigger)));
    ++m_timerStarts;
}

void CRunningServer::SetAcquisitionPeriodMs(int periodMs) {
    m_periodOverrideMs = periodMs;
    // Before Start the timer is idle, so the period is only remembered and Start picks it up.
    if (m_timer.isActive()) RestartAcquisitionTimer(m_core.GetMeasurementSettings().m_Trigger);
}

void CRunningServer::OnAcquisitionTimer() {
    // Boxes raised during the cycle wait until it has returned.
    ScopedBoxDeferral deferral;
    // Checked before the cycle, so a jump of the clock stands in the log ahead of the lines it
    // affects.
    if (const std::optional<std::string> jump = m_clockJumps.Check())
        m_core.Log(*jump, kLogFailure);
    // 0, 1 and 2 mean data read without a warning, with black ice and with a storm; any other
    // value is a failed reading.
    const int result = m_core.AutoProcessData();
    switch (result) {
        case 0:
            m_core.Log("Messdaten erfolgreich gelesen, keine Warnungen festgestellt!", kLogEvent);
            // Reached only after a successful reading. The failure branch leaves the web page's
            // warning as it was.
            m_webWarning.OnCycleWithoutWarning();
            break;
        case 1: {
            m_core.Log("Messdaten erfolgreich gelesen, Glatteis-Warnung festgestellt!", kLogEvent);
            m_core.AddWarning(BlackIce, kAutoWarningUser);
            m_webWarning.OnWarning(BlackIce, std::time(nullptr));
            CNetMessage message(NETMSG_BLACK_ICE_WARNING);
            m_clients.SendMessage(message);
            break;
        }
        case 2: {
            m_core.Log("Messdaten erfolgreich gelesen, Sturm-Warnung festgestellt!", kLogEvent);
            m_core.AddWarning(Storm, kAutoWarningUser);
            m_webWarning.OnWarning(Storm, std::time(nullptr));
            CNetMessage message(NETMSG_STORM_WARNING);
            m_clients.SendMessage(message);
            break;
        }
        default:
            m_core.Log("Fehler beim Einlesen der Messdaten!!", kLogFailure);
            break;
    }
    // Comes after the switch, since the snapshot takes up the warning set there; a failed cycle is
    // published too.
    PublishWeb();
    PublishMqtt(result);
}

}  // namespace ostrel
