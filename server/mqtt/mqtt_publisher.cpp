/*
 * Runs one libmosquitto client on its own thread and links it to the owner's thread. PublishState,
 * SetWarning and Stop only change fields under m_mutex; Run picks them up between passes of the
 * network loop, and log lines travel back as queued Qt calls. Run alternates between waiting for
 * the next attempt, connecting and calling mosquitto_loop. The library's callbacks fire inside
 * calls made on that thread, so the network-only fields need no lock. OnConnected sends what a
 * fresh session needs, FlushHandOver what came since. m_stop is not reset, so Stop is final.
 */
#include "server/mqtt/mqtt_publisher.h"

#include <mosquitto.h>

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "server/context/server_context.h"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

// How long a connection may take from the first packet to the broker's
// answer before it counts as failed.
constexpr std::chrono::seconds kConnectTimeout{10};
// How long one pass of the network loop waits for the socket; what the
// owner hands over waits at most this long.
constexpr int kLoopWaitMs = 50;

// mosquitto_lib_init must precede the other library calls and is not thread-safe. Each publisher
// gets here on its own thread, so call_once makes later ones wait until the first has finished.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// MOSQ_ERR_ERRNO only points to errno, so the system's text is used for it. Run copies errno
// straight after its connect and loop calls, because any later call may overwrite it.
std::string ErrorText(int rc, int savedErrno) {
    if (rc == MOSQ_ERR_ERRNO) return std::system_category().message(savedErrno);
    return mosquitto_strerror(rc);
}

struct MosquittoDeleter {
    void operator()(mosquitto* mosq) const { mosquitto_destroy(mosq); }
};

}  // namespace

CMqttPublisher::CMqttPublisher(MqttOptions options, LogFn log, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_log(std::move(log)) {}

// The thread uses the members, so it has to end before they are destroyed; destroying a joinable
// std::thread would also terminate the process.
CMqttPublisher::~CMqttPublisher() {
    Stop();
}

// The shift doubles the wait: 0 gives 1 s, 3 gives 8 s, 5 gives 32 s. 6 would give 64 s, so from
// there the limit is returned before shifting, which also keeps a large count from overflowing. A
// negative count is treated as 0.
std::chrono::seconds CMqttPublisher::RetryDelay(int failures) {
    if (failures >= 6) return kLongestRetry;
    return std::min(kLongestRetry, kFirstRetry * (1 << std::max(failures, 0)));
}

void CMqttPublisher::Start() {
    // A thread whose Run has already returned, for example after Configure failed, stays joinable
    // until Stop, so another Start does not launch a second one.
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] { Run(); });
}

void CMqttPublisher::PublishState(std::string payload) {
    std::lock_guard lock(m_mutex);
    m_state = std::move(payload);
}

void CMqttPublisher::SetWarning(MqttWarning warning, bool on) {
    const auto index = static_cast<std::size_t>(warning);
    std::lock_guard lock(m_mutex);
    // m_warningNow is empty until the first call, and an empty optional equals neither true nor
    // false, so a first "off" is queued and published as well.
    if (m_warningNow[index] == on) return;
    m_warningNow[index] = on;
    std::vector<bool>& changes = m_warningChanges[index];
    // With OFF, ON, OFF queued while the broker is away, the oldest is dropped and ON, OFF remain;
    // the current value is still the last one sent.
    changes.push_back(on);
    // The last two changes keep a warning raised and taken back meanwhile.
    if (changes.size() > 2) changes.erase(changes.begin());
}

void CMqttPublisher::Stop() {
    {
        // Setting the flag under the mutex keeps Run from missing the wake-up between testing
        // m_stop and falling asleep, which could delay the end by up to 60 s.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

std::string CMqttPublisher::Peer() const {
    return m_options.host + ":" + std::to_string(m_options.port);
}

void CMqttPublisher::Log(std::string text, int priority) {
    // With this object as context the lambda runs on the publisher's Qt thread. Lines still queued
    // when the object is destroyed are dropped with it, so m_log is not called on a dead
    // publisher.
    QMetaObject::invokeMethod(
        this,
        [this, text = std::move(text), priority] {
            if (m_log) m_log(text, priority);
        },
        Qt::QueuedConnection);
}

// Has to run before the first connect, because the last will and the login are part of the CONNECT
// packet. A false result ends Run without a single attempt.
bool CMqttPublisher::Configure(mosquitto* mosq) {
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const std::string availability = m_options.names.topic + "/availability";
    mosquitto_will_set(mosq, availability.c_str(), 7, "offline", 1, true);
    if (!m_options.user.empty()) {
        mosquitto_username_pw_set(
            mosq, m_options.user.c_str(),
            m_options.password.empty() ? nullptr : m_options.password.c_str());
    }
    // Either the CA file or the CA directory is passed, never both; the remaining null pointers
    // mean no client certificate. An unreadable CA file already fails here, and as Run then
    // returns, that line is logged once and nothing is retried.
    if (m_options.tls) {
        const bool ownFile = !m_options.caFile.empty();
        const int rc =
            mosquitto_tls_set(mosq, ownFile ? m_options.caFile.c_str() : nullptr,
                              ownFile ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            Log("MQTT: Zertifikat von " + Peer() + " nicht bestätigt: " +
                    (ownFile ? "CA-Datei " + m_options.caFile + " nicht lesbar"
                             : std::string(mosquitto_strerror(rc))),
                kLogFailure);
            return false;
        }
    }
    mosquitto_connect_callback_set(mosq, &CMqttPublisher::OnConnectCallback);
    mosquitto_message_callback_set(mosq, &CMqttPublisher::OnMessageCallback);
    mosquitto_publish_callback_set(mosq, &CMqttPublisher::OnPublishCallback);
    mosquitto_log_callback_set(mosq, &CMqttPublisher::OnLogCallback);
    return true;
}

void CMqttPublisher::Run() {
    InitLibrary();
    // The clean session (true) means the broker keeps no subscriptions, so OnConnected subscribes
    // each time. The this pointer comes back as self in the callbacks, and the unique_ptr frees
    // the client on each way out of Run.
    const std::unique_ptr<mosquitto, MosquittoDeleter> owned(
        mosquitto_new(m_options.names.nodeId.c_str(), true, this));
    mosquitto* mosq = owned.get();
    if (mosq == nullptr) {
        Log("MQTT: Keine Verbindung zu " + Peer() + ": " + ErrorText(MOSQ_ERR_ERRNO, errno),
            kLogFailure);
        return;
    }
    if (!Configure(mosq)) return;
    Clock::time_point nextAttempt = Clock::now();
    Clock::time_point connectStarted;
    for (;;) {
        if (!m_socketOpen) {
            std::unique_lock lock(m_mutex);
            // Sleeps until the next attempt is due or Stop wakes it. On the first pass nextAttempt
            // has already been reached, so connecting starts at once.
            m_wake.wait_until(lock, nextAttempt, [this] { return m_stop; });
            if (m_stop) break;
        } else {
            std::lock_guard lock(m_mutex);
            if (m_stop) break;
        }
        if (!m_socketOpen) {
            // Cleared for each attempt, so that a failure is not explained by the refusal or error
            // text of an earlier one.
            m_refused = false;
            m_lastLibraryError.clear();
            const int rc = mosquitto_connect_async(mosq, m_options.host.c_str(), m_options.port,
                                                   kKeepAliveSeconds);
            const int savedErrno = errno;
            if (rc != MOSQ_ERR_SUCCESS) {
                const Failure failure =
                    rc == MOSQ_ERR_TLS ? Failure::Certificate : Failure::Unreachable;
                OnFailure(failure, m_lastLibraryError.empty() ? ErrorText(rc, savedErrno)
                                                              : m_lastLibraryError);
                nextAttempt =
                    Clock::now() +
                    (failure == Failure::Certificate ? kLongestRetry : RetryDelay(m_failures++));
                continue;
            }
            // Says only that an attempt is under way; m_connected follows when the broker's answer
            // reaches OnConnectCallback.
            m_socketOpen = true;
            connectStarted = Clock::now();
        }
        const int rc = mosquitto_loop(mosq, kLoopWaitMs, 1);
        const int savedErrno = errno;
        if (rc == MOSQ_ERR_SUCCESS) {
            if (m_connected) {
                FlushHandOver(mosq, false);
            } else if (Clock::now() - connectStarted > kConnectTimeout) {
                // mosquitto_loop can go on returning success while no answer comes, so a silent
                // attempt has to be ended here.
                mosquitto_disconnect(mosq);
                m_socketOpen = false;
                OnFailure(Failure::Unreachable, "keine Antwort");
                nextAttempt = Clock::now() + RetryDelay(m_failures++);
            }
            continue;
        }
        // The exchange clears the flag and tells whether the connection had been open, which
        // separates a lost connection from an attempt that never got through.
        const bool wasConnected = m_connected.exchange(false);
        m_socketOpen = false;
        Failure failure = Failure::Unreachable;
        std::string reason = ErrorText(rc, savedErrno);
        if (wasConnected) {
            failure = Failure::Lost;
        } else if (m_refused) {
            failure = Failure::Refused;
            reason = m_lastLibraryError;
        } else if (rc == MOSQ_ERR_TLS) {
            failure = Failure::Certificate;
            if (!m_lastLibraryError.empty()) reason = m_lastLibraryError;
        }
        OnFailure(failure, reason);
        const bool longest = failure == Failure::Refused || failure == Failure::Certificate;
        // OnFailure must have run before this: for Lost it sets m_failures to 0, so the first
        // retry comes after 1 s. Refused and Certificate leave the counter as it is.
        nextAttempt = Clock::now() + (longest ? kLongestRetry : RetryDelay(m_failures++));
    }
    OrderlyEnd(mosq);
}

// m_reported remembers the last failure logged since the broker was last reached. Unreachable
// returns without changing it, so refused, unreachable, refused again gives one line and not
// three.
void CMqttPublisher::OnFailure(Failure failure, const std::string& reason) {
    const std::string peer = Peer();
    switch (failure) {
        case Failure::Lost:
            m_failures = 0;
            Log("MQTT: Verbindung zu " + peer + " verloren: " + reason, kLogFailure);
            break;
        case Failure::Unreachable:
            // Part of an outage or a refusal already reported.
            if (m_reported) return;
            Log("MQTT: Keine Verbindung zu " + peer + ": " + reason, kLogFailure);
            break;
        case Failure::Refused:
            if (m_reported != Failure::Refused)
                Log("MQTT: Anmeldung bei " + peer + " abgelehnt: " + reason, kLogFailure);
            break;
        case Failure::Certificate:
            if (m_reported != Failure::Certificate)
                Log("MQTT: Zertifikat von " + peer + " nicht bestätigt: " + reason, kLogFailure);
            break;
    }
    m_reported = failure;
}

void CMqttPublisher::OnConnected(mosquitto* mosq) {
    m_connected = true;
    m_failures = 0;
    if (m_everConnected) ++m_reconnects;
    // m_reported and m_everConnected are read before they are updated below. A first connection
    // that follows a logged failure therefore says "wieder hergestellt", not "Verbunden".
    if (m_reported) {
        Log("MQTT: Verbindung zu " + Peer() + " wieder hergestellt", kLogEvent);
    } else if (!m_everConnected) {
        Log("MQTT: Verbunden mit " + Peer(), kLogEvent);
    }
    m_reported.reset();
    m_everConnected = true;
    const std::string status = m_options.names.discoveryPrefix + "/status";
    mosquitto_subscribe(mosq, nullptr, status.c_str(), 1);
    Publish(mosq, m_options.names.topic + "/availability", "online", 1, true);
    PublishDiscovery(mosq);
    FlushHandOver(mosq, true);
}

void CMqttPublisher::PublishDiscovery(mosquitto* mosq) {
    for (const MqttMessage& message : MqttDiscoveryMessages(m_options.names))
        Publish(mosq, message.topic, message.payload, 1, true);
}

// Takes the pending data by swapping under the lock and publishes after releasing it, so the
// owner's thread waits for the swap at most. With everything set, a warning without pending
// changes sends its current value; one that was never set sends nothing.
void CMqttPublisher::FlushHandOver(mosquitto* mosq, bool everything) {
    std::optional<std::string> state;
    std::array<std::vector<bool>, 2> changes;
    {
        std::lock_guard lock(m_mutex);
        state.swap(m_state);
        for (std::size_t i = 0; i < changes.size(); ++i) {
            changes[i].swap(m_warningChanges[i]);
            // A broker that lost its retained messages gets them again.
            if (everything && changes[i].empty() && m_warningNow[i])
                changes[i].push_back(*m_warningNow[i]);
        }
    }
    if (m_discoveryWanted) {
        m_discoveryWanted = false;
        PublishDiscovery(mosq);
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const std::string topic =
            m_options.names.topic + "/warning/" + MqttWarningKey(static_cast<MqttWarning>(i));
        for (const bool on : changes[i]) Publish(mosq, topic, on ? "ON" : "OFF", 1, true);
    }
    if (state) Publish(mosq, m_options.names.topic + "/state", *state, 0, false);
}

bool CMqttPublisher::Publish(mosquitto* mosq, const std::string& topic, const std::string& payload,
                             int qos, bool retain, int* mid) {
    const int rc = mosquitto_publish(mosq, mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) return false;
    // Counts what the library accepted, not what the broker acknowledged.
    ++m_published;
    return true;
}

// A regular disconnect makes the broker discard the last will, so "offline" has to be published
// first. The network loop must keep running here for the acknowledgement to be read; an error or
// kStopWait ends the wait.
void CMqttPublisher::OrderlyEnd(mosquitto* mosq) {
    if (!m_connected) {
        if (m_socketOpen) mosquitto_disconnect(mosq);
        return;
    }
    m_offlineAcked = false;
    if (Publish(mosq, m_options.names.topic + "/availability", "offline", 1, true, &m_offlineMid)) {
        const Clock::time_point end = Clock::now() + kStopWait;
        while (!m_offlineAcked && Clock::now() < end) {
            if (mosquitto_loop(mosq, kLoopWaitMs, 1) != MOSQ_ERR_SUCCESS) break;
        }
    }
    mosquitto_disconnect(mosq);
    m_connected = false;
}

void CMqttPublisher::OnConnectCallback(mosquitto* mosq, void* self, int rc) {
    auto* publisher = static_cast<CMqttPublisher*>(self);
    if (rc == 0) {
        publisher->OnConnected(mosq);
    } else {
        publisher->m_refused = true;
        publisher->m_lastLibraryError = mosquitto_connack_string(rc);
    }
}

void CMqttPublisher::OnMessageCallback(mosquitto*, void* self, const mosquitto_message* message) {
    auto* publisher = static_cast<CMqttPublisher*>(self);
    const std::string status = publisher->m_options.names.discoveryPrefix + "/status";
    if (message->topic == nullptr || status != message->topic) return;
    // MQTT payloads carry a length and no terminating zero, so the text is built from payloadlen.
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(std::max(message->payloadlen, 0)));
    // Home Assistant came back: it wants the configurations again.
    if (payload == "online") publisher->m_discoveryWanted = true;
}

void CMqttPublisher::OnPublishCallback(mosquitto*, void* self, int mid) {
    auto* publisher = static_cast<CMqttPublisher*>(self);
    // m_offlineMid starts at -1, which is no valid message id, so acknowledgements of earlier
    // messages do not match.
    if (mid == publisher->m_offlineMid) publisher->m_offlineAcked = true;
}

void CMqttPublisher::OnLogCallback(mosquitto*, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    // Run prefers this text to the general one for the return code when a connection attempt or a
    // certificate fails.
    static_cast<CMqttPublisher*>(self)->m_lastLibraryError = text;
}

}  // namespace ostrel
