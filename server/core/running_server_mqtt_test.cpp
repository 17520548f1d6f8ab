// The running server with an MQTT broker (Debian's mosquitto, started by the
// test): the state after a cycle carries what /api/current shows, a storm
// raised over the wire turns the storm topic on until a quiet cycle, /metrics
// counts, and the shut-down says offline.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "common/net_message.h"
#include "server/core/core_test_support.h"
#include "server/core/main_window_fixture.h"
#include "server/core/running_server.h"
#include "server/network/network_test_support.h"
#include "server/web/web_test_support.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/http_probe.h"
#include "tests/support/mosquitto_broker.h"

namespace ostrel {
namespace {

using test::MosquittoBroker;
using test::MqttProbe;

// Runs a real CRunningServer against a real broker and watches it from outside through an MQTT
// probe, HTTP and a TCP client. The constructor only prepares settings and reader values; a test
// connects its probe first, then calls Start, which reads the MQTT settings, and drives cycles by
// calling OnAcquisitionTimer itself instead of waiting a minute for the timer. Cycles run on the
// test's thread, so a reader value set before the call is in that cycle.
class RunningServerMqttTest : public ::testing::Test {
protected:
    RunningServerMqttTest() : broker(dir.path().toStdString()) {
        EXPECT_TRUE(broker.Start());
        f.core.SetListenPort(test::FreePort());
        f.core.SetWebPort(test::FreePort());
        MqttSettings mqtt;
        mqtt.m_Host = "127.0.0.1";
        mqtt.m_Port = broker.Port();
        mqtt.m_User = MosquittoBroker::kUser;
        mqtt.m_Password = MosquittoBroker::kPassword;
        mqtt.m_NodeId = "halvane_e2e";
        f.core.GetSettings().SetMqttSettings(mqtt);
        // These fractions are exact in binary (-3.25, 11.5, 1003.5), so the tests can compare them
        // with EXPECT_EQ after the trip through float, JSON and double.
        CSerialReader& reader = f.core.GetMeasuredDataManager().GetReader();
        reader.SetTemperature(-3.25f);
        reader.SetWindSpeed(11.5f);
        reader.SetHumidity(93.0f);
        reader.SetAirPressure(1003.5f);
        reader.SetPrecipitation(4);
        reader.SetWindDirection(225.0f);
    }
    // Ends the publisher and the web thread while the core and the broker still exist. After
    // StopInOrder this is a second Stop, so Stop has to bear being called twice.
    ~RunningServerMqttTest() override { server.Stop(); }

    // Returns the body whatever the HTTP status; without a response the test is marked failed and
    // the body is empty.
    std::string Get(const char* path) {
        const auto response =
            test::HttpRequest(static_cast<std::uint16_t>(f.core.GetWebPort()), "GET", path);
        EXPECT_TRUE(response.has_value());
        return response ? response->body : std::string();
    }

    // The order matters: the broker works in dir and the server borrows f.core, so destruction in
    // reverse takes the server first and the directory last.
    QTemporaryDir dir;
    MosquittoBroker broker;
    test::CoreFixture f;
    CRunningServer server{f.core};
};

TEST_F(RunningServerMqttTest, StateAfterACycleIsWhatTheWebShows) {
    // Subscribed before Start, so that the probe also receives messages the broker does not keep.
    MqttProbe probe(broker.Port(), {"halvane/#", "homeassistant/#"});
    ASSERT_TRUE(probe.WaitConnected());
    server.Start();
    ASSERT_TRUE(probe.WaitTopic("halvane/availability", "online"));
    // The probe can see "online" before the publisher's own state says connected, hence the second
    // wait.
    ASSERT_TRUE(test::WaitUntil([&] {
        return server.GetMqttPublisher() != nullptr && server.GetMqttPublisher()->IsConnected();
    }));
    const auto config = probe.WaitTopic("homeassistant/sensor/halvane_e2e/temperature/config");
    ASSERT_TRUE(config);
    // Three acquisition periods of one minute.
    EXPECT_EQ(test::Parse(config->payload)["expire_after"].toInt(), 180);

    server.OnAcquisitionTimer();
    const auto state = probe.WaitTopic("halvane/state");
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->retained);
    const QJsonObject published = test::Parse(state->payload);
    // The reader is not touched after the cycle, so a web refresh in between still shows the same
    // current values.
    const QJsonObject web = test::Parse(Get("/api/current"))["Werte"].toObject();
    const std::pair<const char*, const char*> pairs[] = {
        {"temperature", "Temperatur"},          {"air_pressure", "Luftdruck"},
        {"humidity", "Luftfeuchtigkeit"},       {"precipitation", "Niederschlag"},
        {"wind_speed", "Windsgeschwindigkeit"},
    };
    for (const auto& [key, german] : pairs) {
        EXPECT_EQ(published[key].toDouble(), web[german].toObject()["Aktuell"].toDouble()) << key;
    }
    // A missing key reads as 0 on both sides and would pass the comparison above; the fixed number
    // rules that out.
    EXPECT_EQ(published["temperature"].toDouble(), -3.25);
    EXPECT_EQ(published["wind_direction"].toDouble(), web["Windrichtung"].toDouble());
    EXPECT_EQ(published["temperature_min"].toDouble(),
              web["Temperatur"].toObject()["Min"].toDouble());
    EXPECT_EQ(published["temperature_max"].toDouble(),
              web["Temperatur"].toObject()["Max"].toDouble());

    const std::string metrics = Get("/metrics");
    // The leading line break ties the match to the start of a line, and the trailing one keeps 1
    // from matching 10 or 1.5.
    EXPECT_NE(metrics.find("\nhalvane_mqtt_connected 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\nhalvane_mqtt_reconnects_total 0\n"), std::string::npos);
    EXPECT_NE(metrics.find("\nhalvane_mqtt_messages_published_total "), std::string::npos);

    server.StopInOrder();
    EXPECT_TRUE(probe.WaitTopic("halvane/availability", "offline"));
}

TEST_F(RunningServerMqttTest, StormRaisedOverTheWireIsOnUntilAQuietCycle) {
    MqttProbe probe(broker.Port(), {"halvane/warning/#"});
    ASSERT_TRUE(probe.WaitConnected());
    f.core.GetUserManager().AddUser("Admin", "geheim", 1);
    server.Start();
    server.OnAcquisitionTimer();  // no warning: both off
    ASSERT_TRUE(probe.WaitTopic("halvane/warning/storm", "OFF"));
    ASSERT_TRUE(probe.WaitTopic("halvane/warning/black_ice", "OFF"));

    test::TestClient client;
    ASSERT_TRUE(client.Connect(f.core.GetListenPort()));
    client.Send(test::Request(NETMSG_STORM_WARNING_REQUEST, CUserLoginData("Admin", "geheim")));
    // The id comes low byte first: 0xe0 + 0x05 * 256 = 224 + 1280 = 1504.
    EXPECT_EQ(client.Take(2), test::Bytes({0xe0, 0x05}));  // 1504
    const auto on = probe.WaitTopic("halvane/warning/storm", "ON");
    ASSERT_TRUE(on);
    // An "OFF" from the first cycle is already among the probe's messages. The wait below starts
    // from this count, so only a newer one can satisfy it.
    const std::size_t mark = probe.Count();

    CSerialReader& reader = f.core.GetMeasuredDataManager().GetReader();
    reader.SetHumidity(40.0f);
    reader.SetWindSpeed(2.0f);
    // A kind the cycle does not raise is published as "OFF", which is what ends the client's
    // storm.
    server.OnAcquisitionTimer();
    ASSERT_TRUE(probe.WaitTopic("halvane/warning/storm", "OFF", std::chrono::seconds(20), mark));

    // Retained: a subscriber that comes now sees the warnings as they are.
    MqttProbe late(broker.Port(), {"halvane/warning/#"});
    ASSERT_TRUE(late.WaitConnected());
    const auto storm = late.WaitTopic("halvane/warning/storm", "OFF");
    ASSERT_TRUE(storm);
    // The broker sets this flag when it delivers a stored message to a new subscription, so it
    // shows that "OFF" was kept and not just sent.
    EXPECT_TRUE(storm->retained);
}

// A frozen broker holds up nothing: cycles, value requests and the web page
// go on, and the state of the newest cycle arrives once it is back.
TEST_F(RunningServerMqttTest, AFrozenBrokerHoldsUpNothing) {
    MqttProbe probe(broker.Port(), {"halvane/state"});
    ASSERT_TRUE(probe.WaitConnected());
    server.Start();
    ASSERT_TRUE(test::WaitUntil([&] {
        return server.GetMqttPublisher() != nullptr && server.GetMqttPublisher()->IsConnected();
    }));
    // Frozen only once the publisher is connected, so the cycles meet an open connection that no
    // longer answers, not a refused one.
    broker.Freeze();
    CSerialReader& reader = f.core.GetMeasuredDataManager().GetReader();
    // Three different values, so that 7.75 can only come from the last cycle.
    for (const float temperature : {1.5f, 2.5f, 7.75f}) {
        reader.SetTemperature(temperature);
        server.OnAcquisitionTimer();
    }
    test::TestClient client;
    ASSERT_TRUE(client.Connect(f.core.GetListenPort()));
    client.Send(test::Request(NETMSG_AUTO_DATA_REQUEST));
    EXPECT_EQ(client.Take(67).size(), 67u);
    const QJsonObject web = test::Parse(Get("/api/current"))["Werte"].toObject();
    EXPECT_EQ(web["Temperatur"].toObject()["Aktuell"].toDouble(), 7.75);

    broker.Thaw();
    // Passes over states with 1.5 or 2.5, so the test holds whether or not the older cycles are
    // delivered too.
    const auto state = probe.Wait([](const test::ProbeMessage& m) {
        return test::Parse(m.payload)["temperature"].toDouble() == 7.75;
    });
    EXPECT_TRUE(state);
}

}  // namespace
}  // namespace ostrel
