// CRunningServer: the server at work, without a window: the acquisition
// cycle on timer 23 ("timer23", every Trigger minutes), the log pruner, the
// client connections, the listening socket and the web face (CWebFace). The
// window (CHalvaneDlg) and
// the service (CHalvaneService) each own one; a walk from a socket to the
// database and back never passes through a widget.
//
// Start logs "Programm erfolgreich gestartet!", starts timer 23 and the log
// pruner and the station watch (CStationWatch), listens on the core's
// ListenPort with its MaxClients and on TlsPort (see StartListening; a port that cannot be bound is
// logged by the listening socket; the window and the service decide what follows) and starts the
// web face on WebPort, logging its lines ("Web: Seite unter Port <n>", or why not). After each
// cycle and each warning a client raised, the web face gets a new snapshot of the same in-memory
// state that answers the value and history requests (read without log lines), with the warning
// state as Perolin shows it and the server's counters. OnAcquisitionTimer is one cycle: it first
// logs a jump of the wall clock since the previous cycle ("Systemzeit springt: <from> → <to>",
// priority 2; CClockJumpDetector), then runs AutoProcessData under a ScopedBoxDeferral (a box
// raised during the cycle is shown after it), logs the cycle's line and pushes a warning it found
// to every client. Stop ends the work in order: no new cycle begins (the one in progress has
// finished: cycles run on this thread); clients and the listening socket
// stay until the object goes; the web face stops.
// With an MqttHost set, Start also starts the MQTT publisher
// (CMqttPublisher, from the MQTT settings): after each cycle it gets the
// state of the cycle's values and the warnings (a kind raised by the cycle
// "ON", the others "OFF"), and a warning a client raised "ON"; Stop ends it
// in order ("offline").
//
// StopInOrder is the shut-down, before any manager closes: Stop, then the
// network stops first. No client is accepted and no request taken any more;
// the requests already taken are answered from what was actually done, or
// refused (each within its own deadline, kWorkerAnswerDeadline: the event
// loop runs meanwhile, for at most kNetworkStopBound); then every
// connection is closed with the line "Netz: Server wird beendet,
// Verbindung geschlossen (<peer>)" (priority 0). A password change whose
// commit is still running then gets no reply at all.
//
// Borrows the core (which must outlive it); owns the timer, the pruner, the
// client connections, the listening socket (destroyed first) and the web
// face, whose thread is stopped and joined by Stop or the destructor. UI
// thread (in the service: the main thread) only.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "server/core/clock_jump_detector.h"
#include "server/core/log_pruner.h"
#include "server/core/station_watch.h"
#include "server/mqtt/mqtt_publisher.h"
#include "server/network/client_connections.h"
#include "server/network/listen_socket.h"
#include "server/network/tls_listen_socket.h"
#include "server/storage/main_thread_queue.h"
#include "server/web/web_face.h"
#include "server/web/web_warning_state.h"

namespace ostrel {

class CServerCore;

class CRunningServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kAcquisitionTimerId = 23;
    // The station's reader draws its values on its own clock, not the cycle's:
    // the web face gets a fresh snapshot this often, so that the page shows
    // what a value request (500) answers. An unchanged history keeps its ETag.
    static constexpr int kWebRefreshMs = 2000;

    explicit CRunningServer(CServerCore& core, QObject* parent = nullptr);
    ~CRunningServer() override;
    CRunningServer(const CRunningServer&) = delete;
    CRunningServer& operator=(const CRunningServer&) = delete;

    // Once: the start line, timer 23, the pruner, listening.
    void Start();
    bool IsStarted() const { return m_started; }
    // No cycle from now on.
    void Stop();
    // The requests taken are answered within this bound.
    static constexpr std::chrono::milliseconds kNetworkStopBound =
        kWorkerAnswerDeadline + std::chrono::seconds(1);
    // Stop, then the network in order (see above). Not from a handler: it
    // runs the event loop.
    void StopInOrder();

    // The timer period for a Trigger in minutes; 0 and below run every minute.
    static int TimerPeriodMs(int trigger);
    // Restarts timer 23 for a changed Trigger.
    void RestartAcquisitionTimer(int trigger);
    // For tests and benchmarks: timer 23 runs every periodMs milliseconds
    // from now on instead of every Trigger minutes (a changed Trigger
    // restarts the timer with this period).
    void SetAcquisitionPeriodMs(int periodMs);

    // One acquisition cycle (what timer 23 runs).
    void OnAcquisitionTimer();
    // For tests: the clocks the cycle's jump check reads.
    void SetClockJumpDetector(CClockJumpDetector detector) { m_clockJumps = std::move(detector); }

    const QTimer& GetAcquisitionTimer() const { return m_timer; }
    CLogPruner& GetLogPruner() { return m_logPruner; }
    // How often timer 23 was started (Start, changed Trigger).
    int GetTimerStartCount() const { return m_timerStarts; }
    ClientConnections& GetClients() { return m_clients; }
    ListenSocket& GetListenSocket() { return m_listenSocket; }
    TlsListenSocket& GetTlsListenSocket() { return m_tlsSocket; }
    // Whether any port takes clients (the plain one, the TLS one or both).
    bool IsListening() const { return m_listenSocket.isListening() || m_tlsSocket.isListening(); }
    CWebFace& GetWebFace() { return m_web; }
    // The MQTT publisher; null while MQTT is off or the server not started.
    CMqttPublisher* GetMqttPublisher() { return m_mqtt.get(); }

    // The web face's counters as the server stands now.
    WebCounters MakeWebCounters();

private:
    // A snapshot of the current state to the web face.
    void PublishWeb();
    void OnClientWarning(int type);
    // MQTT: starts the publisher when a broker is set; the cycle's state
    // and warnings (cycleResult as AutoProcessData returns it).
    void StartMqtt();
    void PublishMqtt(int cycleResult);
    // The plain port unless PlainListen is 0 with a TLS port; the TLS port.
    void StartListening();
    void StartTls(int port);

    CServerCore& m_core;
    QTimer m_timer;
    QTimer m_webRefresh;
    CLogPruner m_logPruner;
    CClockJumpDetector m_clockJumps;
    CStationWatch m_stationWatch;
    std::optional<int> m_periodOverrideMs;
    // Declared so that the listening socket goes first.
    ClientConnections m_clients;
    ListenSocket m_listenSocket;
    TlsListenSocket m_tlsSocket;  // goes before the plain one it hands to
    CWebWarningState m_webWarning;
    CWebFace m_web;
    std::unique_ptr<CMqttPublisher> m_mqtt;
    bool m_started = false;
    int m_timerStarts = 0;
};

}  // namespace ostrel
