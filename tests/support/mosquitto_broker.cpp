/*
 * Runs a real broker process and a recording client for it. The broker's constructor makes the
 * certificates, password file and configuration; Start then launches the process and polls its
 * ports. In the probe, libmosquitto's loop thread calls OnConnect and OnMessage, which change the
 * shared state under m_mutex and notify m_changed, and the waiting methods sleep on that condition
 * in the test's thread.
 */
#include "tests/support/mosquitto_broker.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QStringList>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/support/free_port.h"

namespace ostrel::test {
namespace {

// Tells just that the listener is up: it opens a TCP connection and closes it, without an MQTT or
// TLS handshake.
bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

bool Run(const QString& program, const QStringList& arguments) {
    return QProcess::execute(program, arguments) == 0;
}

// Makes a self-signed certificate and its key, so name "ca" gives ca.crt and ca.key; -nodes leaves
// the key unencrypted, so openssl asks for no passphrase.
void MakeCa(const std::string& dir, const std::string& name) {
    Run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", QString::fromStdString(dir + "/" + name + ".key"), "-out",
                    QString::fromStdString(dir + "/" + name + ".crt"), "-days", "2", "-subj",
                    QString::fromStdString("/CN=Halvane Test " + name)});
}

}  // namespace

MosquittoBroker::MosquittoBroker(std::string dir) : m_dir(std::move(dir)) {
    m_port = FreePort();
    m_tlsPort = FreePort();
    const QString d = QString::fromStdString(m_dir);
    MakeCa(m_dir, "ca");
    MakeCa(m_dir, "other-ca");
    Run("openssl",
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=localhost"});
    // The names reach the certificate through this file in the signing step below. The temporary
    // stream closes at the end of the statement, so openssl finds the file complete.
    std::ofstream(m_dir + "/server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    Run("openssl", {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey",
                    d + "/ca.key", "-CAcreateserial", "-out", d + "/server.crt", "-days", "2",
                    "-extfile", d + "/server.ext"});
    Run("mosquitto_passwd", {"-c", "-b", d + "/passwd", kUser, kPassword});
    std::ofstream config(m_dir + "/mosquitto.conf");
    // The certificate lines apply to the listener named before them, so they must stay after the
    // TLS one. With "user root" a broker started as root keeps its rights and can read the files
    // in m_dir.
    config << "user root\n"
              "persistence false\n"
              "allow_anonymous false\n"
              "password_file "
           << m_dir << "/passwd\n"
           << "listener " << m_port << " 127.0.0.1\n"
           << "listener " << m_tlsPort << " 127.0.0.1\n"
           << "cafile " << m_dir << "/ca.crt\n"
           << "certfile " << m_dir << "/server.crt\n"
           << "keyfile " << m_dir << "/server.key\n";
}

MosquittoBroker::~MosquittoBroker() {
    // A stopped process does not act on SIGTERM until it is continued; without this, Stop would
    // wait its full 10 seconds and then kill.
    Thaw();
    Stop();
}

bool MosquittoBroker::Start() {
    Stop();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->start("mosquitto", {"-c", QString::fromStdString(m_dir + "/mosquitto.conf")});
    if (!m_process->waitForStarted(10000)) return false;
    for (int i = 0; i < 1000; ++i) {
        if (Accepts(m_port) && Accepts(m_tlsPort)) return true;
        if (m_process->state() != QProcess::Running) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void MosquittoBroker::Stop() {
    if (!m_process) return;
    m_process->terminate();
    if (!m_process->waitForFinished(10000)) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
    m_process.reset();
}

void MosquittoBroker::Kill() {
    if (!m_process) return;
    m_process->kill();
    m_process->waitForFinished(10000);
    m_process.reset();
}

// The kernel keeps a stopped broker's sockets open, so clients meet silence, not a closed
// connection.
void MosquittoBroker::Freeze() {
    if (m_process) ::kill(static_cast<pid_t>(m_process->processId()), SIGSTOP);
}

void MosquittoBroker::Thaw() {
    if (m_process) ::kill(static_cast<pid_t>(m_process->processId()), SIGCONT);
}

MqttProbe::MqttProbe(int port, const std::vector<std::string>& topics) : m_topics(topics) {
    mosquitto_lib_init();
    m_mosq = mosquitto_new(nullptr, true, this);
    mosquitto_username_pw_set(m_mosq, MosquittoBroker::kUser, MosquittoBroker::kPassword);
    // Both callbacks are set before the loop thread starts, so neither the connection's answer nor
    // an early message is missed.
    mosquitto_connect_callback_set(m_mosq, &MqttProbe::OnConnect);
    mosquitto_message_callback_set(m_mosq, &MqttProbe::OnMessage);
    mosquitto_connect(m_mosq, "127.0.0.1", port, 30);
    mosquitto_loop_start(m_mosq);
}

MqttProbe::~MqttProbe() {
    mosquitto_disconnect(m_mosq);
    // Without force, this joins the loop thread, which ends because of the disconnect above; after
    // it no callback can touch the members.
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

// Runs again after an automatic reconnect, which renews the subscriptions that a clean session
// loses. A refused login leaves m_connected false, so WaitConnected runs into its timeout.
void MqttProbe::OnConnect(mosquitto* mosq, void* self, int rc) {
    auto* probe = static_cast<MqttProbe*>(self);
    if (rc != 0) return;
    for (const std::string& topic : probe->m_topics)
        mosquitto_subscribe(mosq, nullptr, topic.c_str(), 1);
    std::lock_guard lock(probe->m_mutex);
    probe->m_connected = true;
    probe->m_changed.notify_all();
}

void MqttProbe::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* probe = static_cast<MqttProbe*>(self);
    ProbeMessage m;
    m.topic = message->topic;
    // Copied because the library frees the message after the callback; the explicit length keeps
    // zero bytes.
    m.payload.assign(static_cast<const char*>(message->payload),
                     static_cast<std::size_t>(message->payloadlen));
    m.retained = message->retain;
    std::lock_guard lock(probe->m_mutex);
    probe->m_messages.push_back(std::move(m));
    probe->m_changed.notify_all();
}

bool MqttProbe::WaitConnected(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // The subscriptions are sent right after the connection; a short pause
    // lets the broker take them before the test goes on.
    const bool ok = m_changed.wait_for(lock, timeout, [this] { return m_connected; });
    // OnMessage needs the mutex, so it is released before the pause.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return ok;
}

// Messages are not removed, so indexes stay valid: with from = 3 and five stored, entries 3 and 4
// are tried at once, then the range is scanned again at each notification. match runs under
// m_mutex and must not call this probe's locking methods.
std::optional<ProbeMessage> MqttProbe::Wait(const std::function<bool(const ProbeMessage&)>& match,
                                            std::chrono::milliseconds timeout, std::size_t from) {
    std::unique_lock lock(m_mutex);
    std::optional<ProbeMessage> found;
    m_changed.wait_for(lock, timeout, [&] {
        for (std::size_t i = from; i < m_messages.size(); ++i) {
            if (match(m_messages[i])) {
                found = m_messages[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<ProbeMessage> MqttProbe::WaitTopic(const std::string& topic,
                                                 const std::string& payload,
                                                 std::chrono::milliseconds timeout,
                                                 std::size_t from) {
    return Wait(
        [&](const ProbeMessage& m) {
            // An empty payload means any, so this cannot wait for an empty message in particular.
            return m.topic == topic && (payload.empty() || m.payload == payload);
        },
        timeout, from);
}

std::vector<ProbeMessage> MqttProbe::Messages() {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

// Taken before an action, the count serves as `from` to skip older messages.
std::size_t MqttProbe::Count() {
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

// Sends with QoS 1 and returns without waiting for the broker's acknowledgement.
void MqttProbe::Publish(const std::string& topic, const std::string& payload, bool retain) {
    mosquitto_publish(m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, retain);
}

}  // namespace ostrel::test
