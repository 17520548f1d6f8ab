// MosquittoBroker: Debian's mosquitto for one test, on loopback: a plain
// listener and a TLS listener on free ports, logins from a password file
// (mosquitto_passwd -b), a certificate for "localhost" and 127.0.0.1 signed
// by a CA that the test makes with openssl (CaFile), and an unrelated CA
// (OtherCaFile). Start and Stop may be repeated; the ports stay the same.
// Kill, Freeze and Thaw send SIGKILL, SIGSTOP and SIGCONT. The destructor
// stops the broker. One thread.
//
// MqttProbe: a subscriber (libmosquitto, its own loop thread) that notes
// every message it gets; Wait blocks until one matches or a deadline
// passes. Thread-safe.
#pragma once

#include <QProcess>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace ostrel::test {

class MosquittoBroker {
public:
    static constexpr const char* kUser = "halvane";
    static constexpr const char* kPassword = "Wetter-Geheimnis";

    // dir: an existing folder for the broker's files.
    explicit MosquittoBroker(std::string dir);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts and waits until both listeners accept; false when it did not.
    bool Start();
    void Stop();
    void Kill();
    void Freeze();
    void Thaw();

    int Port() const { return m_port; }
    int TlsPort() const { return m_tlsPort; }
    std::string CaFile() const { return m_dir + "/ca.crt"; }
    std::string OtherCaFile() const { return m_dir + "/other-ca.crt"; }

private:
    std::string m_dir;
    int m_port = 0;
    int m_tlsPort = 0;
    std::unique_ptr<QProcess> m_process;
};

struct ProbeMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class MqttProbe {
public:
    // Connects (user and password of the broker) and subscribes to topics.
    MqttProbe(int port, const std::vector<std::string>& topics);
    ~MqttProbe();
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    bool WaitConnected(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The first message from index `from` on that matches; nothing after timeout.
    std::optional<ProbeMessage> Wait(const std::function<bool(const ProbeMessage&)>& match,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                     std::size_t from = 0);
    // The first one with this topic (and payload, when given).
    std::optional<ProbeMessage> WaitTopic(
        const std::string& topic, const std::string& payload = {},
        std::chrono::milliseconds timeout = std::chrono::seconds(20), std::size_t from = 0);
    std::vector<ProbeMessage> Messages();
    std::size_t Count();
    void Publish(const std::string& topic, const std::string& payload, bool retain = false);

private:
    static void OnConnect(mosquitto* mosq, void* self, int rc);
    static void OnMessage(mosquitto* mosq, void* self, const mosquitto_message* message);

    std::vector<std::string> m_topics;
    mosquitto* m_mosq = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_connected = false;
    std::vector<ProbeMessage> m_messages;
};

}  // namespace ostrel::test
