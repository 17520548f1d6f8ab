// CMqttPublisher: publishes Halvane's values, warnings and Home Assistant
// discovery to an MQTT broker through libmosquitto. Every libmosquitto call
// runs on the publisher's own network thread; the owner's thread only hands
// over what to publish (PublishState, SetWarning: a short lock, never a
// wait) and gets the log lines back through its event loop, so a broker that
// is slow, frozen or gone never holds up a cycle, a client or the web page.
//
// Once connected: "<topic>/availability" "online" (retained; the last will
// is "offline", retained), the discovery configurations (retained), the
// warning topics, and the newest state not yet sent; again after every
// reconnect, and the discovery also whenever "<prefix>/status" says
// "online". The state is published at QoS 0, not retained; the warnings
// "ON"/"OFF" at QoS 1, retained, and a change made while the broker is away
// is published when it is back (at most the last two changes per warning).
//
// Connection: a lost or failed connection is tried again after 1 s,
// doubling to 60 s. Lines (priority 2 unless said): "MQTT: Verbindung zu
// <host>:<port> verloren: <reason>" once when an open connection is lost;
// "MQTT: Keine Verbindung zu <host>:<port>: <reason>" once when the first
// attempts fail; a refused login ("MQTT: Anmeldung bei <host>:<port>
// abgelehnt: <reason>") and a certificate that does not verify ("MQTT:
// Zertifikat von <host>:<port> nicht bestätigt: <reason>") once each, with
// further tries every 60 s; priority 0 "MQTT: Verbunden mit <host>:<port>"
// on the first connection and "MQTT: Verbindung zu <host>:<port> wieder
// hergestellt" after a failure. The password is never logged.
//
// Stop (and the destructor) publish "offline" (retained; waiting at most
// kStopWait for the broker's acknowledgement), disconnect and join the
// thread. The owner's thread must run a Qt event loop for the log lines.
// All public members on the owner's thread; the counters from any thread.
#pragma once

#include <QObject>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/mqtt/mqtt_payloads.h"

struct mosquitto;
struct mosquitto_message;

namespace ostrel {

struct MqttOptions {
    std::string host;  // empty: no publisher
    int port = 1883;
    std::string user;      // empty: no login
    std::string password;  // a secret
    bool tls = false;
    std::string caFile;  // empty: the system's store
    MqttNames names;
};

class CMqttPublisher : public QObject {
    Q_OBJECT
public:
    // text, priority; called on the owner's thread.
    using LogFn = std::function<void(const std::string&, int)>;

    static constexpr std::chrono::seconds kFirstRetry{1};
    static constexpr std::chrono::seconds kLongestRetry{60};
    static constexpr std::chrono::seconds kStopWait{2};
    static constexpr int kKeepAliveSeconds = 30;

    CMqttPublisher(MqttOptions options, LogFn log, QObject* parent = nullptr);
    ~CMqttPublisher() override;
    CMqttPublisher(const CMqttPublisher&) = delete;
    CMqttPublisher& operator=(const CMqttPublisher&) = delete;

    // Starts the network thread (once).
    void Start();
    // The newest state replaces one not yet sent.
    void PublishState(std::string payload);
    // The warning's topic says "ON" or "OFF" from now on.
    void SetWarning(MqttWarning warning, bool on);
    // Orderly end (see above); again is a no-op.
    void Stop();

    // The wait before the next attempt after failures failed ones in a row
    // (1 s doubling, at most 60 s).
    static std::chrono::seconds RetryDelay(int failures);

    bool IsConnected() const { return m_connected.load(); }
    std::uint64_t PublishedCount() const { return m_published.load(); }
    std::uint64_t ReconnectCount() const { return m_reconnects.load(); }

private:
    enum class Failure { Unreachable, Lost, Refused, Certificate };

    // ---- network thread
    void Run();
    bool Configure(mosquitto* mosq);
    void OnFailure(Failure failure, const std::string& reason);
    void OnConnected(mosquitto* mosq);
    void PublishDiscovery(mosquitto* mosq);
    void FlushHandOver(mosquitto* mosq, bool everything);
    bool Publish(mosquitto* mosq, const std::string& topic, const std::string& payload, int qos,
                 bool retain, int* mid = nullptr);
    void OrderlyEnd(mosquitto* mosq);
    void Log(std::string text, int priority);
    std::string Peer() const;
    static void OnConnectCallback(mosquitto* mosq, void* self, int rc);
    static void OnMessageCallback(mosquitto* mosq, void* self, const mosquitto_message* message);
    static void OnPublishCallback(mosquitto* mosq, void* self, int mid);
    static void OnLogCallback(mosquitto* mosq, void* self, int level, const char* text);

    const MqttOptions m_options;
    const LogFn m_log;
    std::thread m_thread;

    // Handed over from the owner's thread, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::optional<std::string> m_state;
    std::array<std::vector<bool>, 2> m_warningChanges;  // not yet published
    std::array<std::optional<bool>, 2> m_warningNow;

    // Network thread only.
    bool m_socketOpen = false;
    bool m_everConnected = false;
    bool m_refused = false;
    bool m_discoveryWanted = false;
    std::optional<Failure> m_reported;
    int m_failures = 0;
    int m_offlineMid = -1;
    bool m_offlineAcked = false;
    std::string m_lastLibraryError;

    std::atomic<bool> m_connected{false};
    std::atomic<std::uint64_t> m_published{0};
    std::atomic<std::uint64_t> m_reconnects{0};
};

}  // namespace ostrel
