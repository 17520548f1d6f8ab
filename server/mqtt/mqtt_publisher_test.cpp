/*
 * Runs CMqttPublisher against a real broker on the local machine and checks what other subscribers
 * see and which lines the owner gets. The fixture starts a broker for each test and collects the
 * log lines; probes subscribe on their own connections and record the messages that arrive. Most
 * steps wait for a message or a line first and compare afterwards, since the publisher works on
 * its own thread. The tests cover the retry delays, a normal run, a repeated discovery, a broker
 * outage, failed connections and a killed process.
 */
#include "server/mqtt/mqtt_publisher.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <set>
#include <thread>

#include "tests/support/event_loop_wait.h"
#include "tests/support/mosquitto_broker.h"

namespace ostrel {
namespace {

using test::MosquittoBroker;
using test::MqttProbe;
using test::ProbeMessage;
using test::WaitUntil;
using Line = std::pair<std::string, int>;

class MqttPublisherTest : public ::testing::Test {
protected:
    // A new directory and broker for each test keep retained messages of one test out of the next.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_broker = std::make_unique<MosquittoBroker>(m_dir.path().toStdString());
        ASSERT_TRUE(m_broker->Start());
    }

    // discoveryPrefix keeps its default here, and the tests rely on that being "homeassistant".
    MqttOptions Options() const {
        MqttOptions options;
        options.host = "127.0.0.1";
        options.port = m_broker->Port();
        options.user = MosquittoBroker::kUser;
        options.password = MosquittoBroker::kPassword;
        options.names.nodeId = "halvane_test";
        options.names.topic = "halvane";
        options.names.swVersion = "1.0.0";
        options.names.expireAfterSeconds = 180;
        return options;
    }

    // The callback writes into the fixture, so the publisher must not outlive it; the tests hold
    // it as a local variable. lines needs no lock because Log delivers on the test's thread, but
    // for the same reason it only grows while the event loop runs.
    std::unique_ptr<CMqttPublisher> MakePublisher(const MqttOptions& options) {
        return std::make_unique<CMqttPublisher>(
            options,
            [this](const std::string& text, int priority) { lines.emplace_back(text, priority); });
    }

    std::string Peer() const { return "127.0.0.1:" + std::to_string(m_broker->Port()); }

    // Declared before the broker and therefore destroyed after it, so the directory is still there
    // while the broker shuts down.
    QTemporaryDir m_dir;
    std::unique_ptr<MosquittoBroker> m_broker;
    std::vector<Line> lines;
};

// rfind with position 0 can only match at the start, which makes it a prefix test. The order of
// arrival is kept, and the discovery comparison by index depends on it.
std::vector<ProbeMessage> WithPrefix(const std::vector<ProbeMessage>& messages,
                                     const std::string& prefix) {
    std::vector<ProbeMessage> found;
    for (const ProbeMessage& m : messages)
        if (m.topic.rfind(prefix, 0) == 0) found.push_back(m);
    return found;
}

TEST(MqttRetryDelayTest, DoublesFromOneSecondToOneMinute) {
    // 5 is the last doubled value (32 s); 6 would be 64 s and is cut to 60. 40 stands for a count
    // that could no longer be shifted in an int.
    const std::pair<int, int> cases[] = {{0, 1},  {1, 2},  {2, 4},  {3, 8},  {4, 16},
                                         {5, 32}, {6, 60}, {7, 60}, {40, 60}};
    for (const auto& [failures, seconds] : cases)
        EXPECT_EQ(CMqttPublisher::RetryDelay(failures).count(), seconds) << failures;
}

// Online, every discovery configuration (retained, parsed), the state and
// the warnings as they change; the orderly end says offline.
TEST_F(MqttPublisherTest, PublishesAvailabilityDiscoveryStateAndWarnings) {
    // Subscribed before the publisher starts, so the probe sees each message live and in order.
    MqttProbe probe(m_broker->Port(), {"halvane/#", "homeassistant/#"});
    ASSERT_TRUE(probe.WaitConnected());
    const MqttOptions options = Options();
    auto publisher = MakePublisher(options);
    publisher->Start();
    ASSERT_TRUE(probe.WaitTopic("halvane/availability", "online"));
    // The broker can deliver "online" before the queued log line has been handled here, so the
    // line needs a wait of its own.
    ASSERT_TRUE(WaitUntil([&] { return !lines.empty(); }));
    EXPECT_EQ(lines, (std::vector<Line>{{"MQTT: Verbunden mit " + Peer(), 0}}));
    EXPECT_TRUE(publisher->IsConnected());

    const std::vector<MqttMessage> expected = MqttDiscoveryMessages(options.names);
    // The configurations are published in the order of expected, so once the last has arrived the
    // others are there too and can be counted.
    ASSERT_TRUE(
        probe.Wait([&](const ProbeMessage& m) { return m.topic == expected.back().topic; }));
    const std::vector<ProbeMessage> discovery = WithPrefix(probe.Messages(), "homeassistant/");
    ASSERT_EQ(discovery.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(discovery[i].topic, expected[i].topic);
        EXPECT_EQ(discovery[i].payload, expected[i].payload);
        EXPECT_TRUE(
            QJsonDocument::fromJson(QByteArray::fromStdString(discovery[i].payload)).isObject());
    }

    // A new subscriber gets the retained configurations and availability.
    MqttProbe late(m_broker->Port(), {"halvane/#", "homeassistant/#"});
    ASSERT_TRUE(late.WaitConnected());
    ASSERT_TRUE(late.Wait([&](const ProbeMessage& m) { return m.topic == expected.back().topic; }));
    for (const ProbeMessage& m : late.Messages()) {
        // Nothing is being published at this moment, so whatever the late subscriber gets comes
        // from the broker's retained store.
        EXPECT_TRUE(m.retained) << m.topic;
        EXPECT_NE(m.topic, "halvane/state");
    }

    const std::string state = R"({"temperature":4.5})";
    publisher->PublishState(state);
    const auto published = probe.WaitTopic("halvane/state");
    ASSERT_TRUE(published);
    EXPECT_EQ(published->payload, state);

    publisher->SetWarning(MqttWarning::Storm, true);
    // BlackIce has had no value so far, so even this first false counts as a change and is sent as
    // "OFF".
    publisher->SetWarning(MqttWarning::BlackIce, false);
    ASSERT_TRUE(probe.WaitTopic("halvane/warning/storm", "ON"));
    ASSERT_TRUE(probe.WaitTopic("halvane/warning/black_ice", "OFF"));
    const std::size_t mark = probe.Count();
    publisher->SetWarning(MqttWarning::Storm, false);
    ASSERT_TRUE(probe.WaitTopic("halvane/warning/storm", "OFF", std::chrono::seconds(20), mark));
    // Besides the configurations the counter includes availability, the state and three warning
    // changes. Asking only for more than the configurations avoids a race with the last message,
    // which is counted just after it is handed to the library.
    EXPECT_GT(publisher->PublishedCount(), expected.size());

    publisher->Stop();
    EXPECT_TRUE(probe.WaitTopic("halvane/availability", "offline"));
    // Stop joins the network thread, so the flag is already final and needs no wait.
    EXPECT_FALSE(publisher->IsConnected());
    // Retained: the warnings as they are now, and offline.
    MqttProbe after(m_broker->Port(), {"halvane/#"});
    ASSERT_TRUE(after.WaitConnected());
    ASSERT_TRUE(after.WaitTopic("halvane/availability", "offline"));
    ASSERT_TRUE(after.WaitTopic("halvane/warning/storm", "OFF"));
    // An orderly end adds no line; the one from connecting is still the only one.
    EXPECT_EQ(lines.size(), 1u);
}

// Home Assistant's birth message brings the configurations again.
TEST_F(MqttPublisherTest, DiscoveryAgainWhenHomeAssistantSaysOnline) {
    MqttProbe probe(m_broker->Port(), {"homeassistant/#"});
    ASSERT_TRUE(probe.WaitConnected());
    auto publisher = MakePublisher(Options());
    publisher->Start();
    const std::string last = "homeassistant/binary_sensor/halvane_test/black_ice/config";
    ASSERT_TRUE(probe.WaitTopic(last));
    // The first round already contains the topic in last, so the next wait has to look behind this
    // position or it would succeed at once.
    const std::size_t mark = probe.Count();
    probe.Publish("homeassistant/status", "offline");
    probe.Publish("homeassistant/status", "online");
    // The probe subscribes to homeassistant/# and so receives its own two status messages; mark +
    // 2 steps over them.
    ASSERT_TRUE(probe.WaitTopic(last, {}, std::chrono::seconds(20), mark + 2));
    const std::vector<ProbeMessage> all = probe.Messages();
    const std::vector<ProbeMessage> again(all.begin() + static_cast<long>(mark), all.end());
    // Nine sensors and two binary sensors make one full round. The status messages in this range
    // match neither prefix.
    EXPECT_EQ(WithPrefix(again, "homeassistant/sensor/").size(), 9u);
    EXPECT_EQ(WithPrefix(again, "homeassistant/binary_sensor/").size(), 2u);
}

// A broker gone for a while: one line when lost, one when back; the
// publisher comes back by itself, with online, the configurations and a
// warning raised meanwhile.
TEST_F(MqttPublisherTest, ReconnectsByItselfAndSendsWhatCameMeanwhile) {
    auto publisher = MakePublisher(Options());
    publisher->Start();
    ASSERT_TRUE(WaitUntil([&] { return publisher->IsConnected(); }));
    // Gives the warning a known value, so that the later true is a change. Whether or not this
    // "OFF" goes out before the broker stops, the queue ends up as ON, OFF, because only the last
    // two changes are kept.
    publisher->SetWarning(MqttWarning::Storm, false);

    m_broker->Stop();
    ASSERT_TRUE(WaitUntil([&] { return lines.size() >= 2; }));
    // Only the start is compared, as the reason after it is the library's or the system's text.
    EXPECT_EQ(lines[1].first.rfind("MQTT: Verbindung zu " + Peer() + " verloren: ", 0), 0u)
        << lines[1].first;
    EXPECT_EQ(lines[1].second, 2);
    EXPECT_FALSE(publisher->IsConnected());
    publisher->SetWarning(MqttWarning::Storm, true);
    publisher->SetWarning(MqttWarning::Storm, false);
    publisher->PublishState("{}");
    // Half a minute away: several failed attempts, none of them logged.
    QTest::qWait(30000);
    EXPECT_EQ(lines.size(), 2u);

    ASSERT_TRUE(m_broker->Start());
    MqttProbe probe(m_broker->Port(), {"halvane/#", "homeassistant/#"});
    ASSERT_TRUE(probe.WaitConnected());
    // The back-off has grown to 32 s by now: the next attempt comes within it.
    ASSERT_TRUE(probe.WaitTopic("halvane/availability", "online", std::chrono::seconds(90)));
    // Finding "ON" shows that a warning raised and taken back during the outage was not reduced to
    // its final value.
    const auto on = probe.WaitTopic("halvane/warning/storm", "ON");
    ASSERT_TRUE(on);
    ASSERT_TRUE(probe.WaitTopic("halvane/warning/storm", "OFF"));
    EXPECT_TRUE(probe.WaitTopic("halvane/state", "{}"));
    // A set, because a topic may arrive more than once; what counts is that each of the nine was
    // sent.
    std::set<std::string> configs;
    for (const ProbeMessage& m : WithPrefix(probe.Messages(), "homeassistant/sensor/"))
        configs.insert(m.topic);
    EXPECT_EQ(configs.size(), 9u);
    ASSERT_TRUE(WaitUntil([&] { return lines.size() >= 3; }));
    EXPECT_EQ(lines[2], Line("MQTT: Verbindung zu " + Peer() + " wieder hergestellt", 0));
    // Neither the first connection nor the failed attempts count, only the one successful return.
    EXPECT_EQ(publisher->ReconnectCount(), 1u);
}

// A refused login, a certificate that does not verify and a broker that is
// not there: one line each, however often it is tried; the right
// certificate connects.
TEST_F(MqttPublisherTest, RefusedLoginAndUnknownCertificateAreOneLineEach) {
    struct Case {
        const char* name;
        std::string password;
        bool tls;
        std::string caFile;
        std::string line;         // the start of the one line; empty: connects
        bool brokerDown = false;  // nothing listens on the broker's port
    };
    // Peer() in the publisher prints the host as given in the options, so the expected text has to
    // say localhost like the TLS cases below.
    const std::string tlsPeer = "localhost:" + std::to_string(m_broker->TlsPort());
    // The case without a broker must stay last: it stops the broker, and the loop does not start
    // it again.
    const Case cases[] = {
        {"wrong password", "falsch", false, "", "MQTT: Anmeldung bei " + Peer() + " abgelehnt: "},
        {"unknown CA", MosquittoBroker::kPassword, true, m_broker->OtherCaFile(),
         "MQTT: Zertifikat von " + tlsPeer + " nicht bestätigt: "},
        {"right CA", MosquittoBroker::kPassword, true, m_broker->CaFile(), ""},
        {"no broker", MosquittoBroker::kPassword, false, "",
         "MQTT: Keine Verbindung zu " + Peer() + ": ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous publisher was destroyed at the end of its pass, so no late line of its can
        // land here after the clear.
        lines.clear();
        if (c.brokerDown) m_broker->Stop();
        MqttOptions options = Options();
        options.password = c.password;
        options.tls = c.tls;
        options.caFile = c.caFile;
        if (c.tls) {
            options.host = "localhost";
            options.port = m_broker->TlsPort();
        }
        auto publisher = MakePublisher(options);
        publisher->Start();
        ASSERT_TRUE(WaitUntil([&] { return !lines.empty(); }));
        // Without a broker the retry after 1 s falls into this wait and has to stay silent; after
        // a refused login or a bad certificate the next attempt is 60 s away.
        QTest::qWait(3000);  // further attempts would have come by now
        ASSERT_EQ(lines.size(), 1u);
        if (c.line.empty()) {
            EXPECT_EQ(lines[0], Line("MQTT: Verbunden mit " + tlsPeer, 0));
            EXPECT_TRUE(publisher->IsConnected());
        } else {
            EXPECT_EQ(lines[0].first.rfind(c.line, 0), 0u) << lines[0].first;
            // The expected start ends with a colon and a space, so a longer line proves that a
            // reason follows.
            EXPECT_GT(lines[0].first.size(), c.line.size());
            EXPECT_EQ(lines[0].second, 2);
            EXPECT_FALSE(publisher->IsConnected());
            EXPECT_EQ(lines[0].first.find(MosquittoBroker::kPassword), std::string::npos);
        }
    }
}

// A publisher killed with SIGKILL: the broker says offline for it.
TEST_F(MqttPublisherTest, LastWillSaysOfflineWhenKilled) {
    MqttProbe probe(m_broker->Port(), {"child/availability"});
    ASSERT_TRUE(probe.WaitConnected());
    // A process of its own, because SIGKILL must end the publisher without Stop or its destructor
    // running. "offline" can then only come from the last will that the broker holds.
    QProcess child;
    child.start(OSTREL_MQTT_CHILD, {QString::number(m_broker->Port()), "halvane_child", "child"});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(WaitUntil([&] {
        child.waitForReadyRead(10);
        return child.readAllStandardOutput().contains("connected");
    }));
    // Seeing "online" first proves that the session was up, so the "offline" awaited below belongs
    // to its end.
    ASSERT_TRUE(probe.WaitTopic("child/availability", "online"));
    child.kill();  // SIGKILL
    ASSERT_TRUE(child.waitForFinished());
    const auto offline = probe.WaitTopic("child/availability", "offline");
    ASSERT_TRUE(offline);
}

}  // namespace
}  // namespace ostrel
