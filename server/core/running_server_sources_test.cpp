// The measured-value sources in the running server: built from the settings
// when the databases open, the upload port and rtl_433 started with their
// lines in the log, a refused upload logged once, and a flood of uploads
// that leaves the acquisition cycle and the value requests running.
#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/net_message.h"
#include "platform/database.h"
#include "platform/database_bulk_reader.h"
#include "server/core/core_test_support.h"
#include "server/core/main_window_fixture.h"
#include "server/core/running_server.h"
#include "server/network/network_test_support.h"
#include "tests/support/http_probe.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::CoreFixture;
using test::FreePort;

constexpr const char* kKey = "9A1B2C3D4E5F60718293A4B5C6D7E8F9";
constexpr const char* kNexusCode = "{36}5a80d7f3c {36}5a80d7f3c {36}5a80d7f3c";

int Post(std::uint16_t port, const std::string& body, const char* source = nullptr) {
    test::HttpConnection connection(port, source);
    const std::string headers = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!connection.SendRequest("POST", "/data/report/", headers) || !connection.Send(body))
        return 0;
    const auto response = connection.Read(30s);
    return response ? response->status : 0;
}

class SourcesServerTest : public ::testing::Test {
protected:
    SourcesServerTest() {
        f.core.SetListenPort(FreePort());
        m_port = FreePort();
        f.core.GetSettings().SetSourceSettings(
            {m_port, kKey, "", std::string("rtl_433 -F json -y \"") + kNexusCode + "\"",
             "Nexus-TH/90/1"});
        f.Open();
    }
    bool HasLine(const std::string& text, int priority) {
        for (const auto& line : f.LogLines())
            if (line == std::make_pair(text, priority)) return true;
        return false;
    }

    CoreFixture f{false};
    int m_port = 0;
};

// Uploads and the real rtl_433 feed the cycle's values, each with its
// source; what neither measures is missing; a wrong key is refused with one
// line.
TEST_F(SourcesServerTest, UploadsAndRadioFeedTheCycle) {
    CMeasuredSources* sources = f.core.GetMeasuredSources();
    ASSERT_NE(sources, nullptr);
    ASSERT_TRUE(test::WaitUntil([&] { return !sources->HeardSensors().empty(); }));
    EXPECT_EQ(Post(m_port, std::string("PASSKEY=") + kKey + "&tempf=33.8&baromrelin=30.012"), 200);
    EXPECT_EQ(Post(m_port, "PASSKEY=WRONG&tempf=99"), 403);
    EXPECT_EQ(Post(m_port, "PASSKEY=WRONG&tempf=98"), 403);
    ASSERT_TRUE(test::WaitUntil([&] { return sources->Uploads()->Accepted() == 1; }));
    ASSERT_TRUE(test::WaitUntil([&] {
        return sources->Take(std::time(nullptr)).Source(Quantity::Temperature) ==
               ValueSource::Upload;
    }));
    const CycleValues values = sources->Take(std::time(nullptr));
    EXPECT_NEAR(values.Value(Quantity::Temperature), 1.0, 1e-9);  // the upload before the radio
    EXPECT_EQ(values.Value(Quantity::Humidity), 60);              // the radio's
    EXPECT_EQ(values.Source(Quantity::Humidity), ValueSource::Radio);
    EXPECT_EQ(values.Source(Quantity::AirPressure), ValueSource::Upload);
    for (Quantity q : {Quantity::Precipitation, Quantity::WindSpeed, Quantity::WindDirection,
                       Quantity::WindFluctuation}) {
        EXPECT_EQ(values.Source(q), ValueSource::None) << QuantityKey(q);
        EXPECT_TRUE(std::isnan(values.Value(q))) << QuantityKey(q);
    }
    EXPECT_TRUE(HasLine("Station: Empfang unter Port " + std::to_string(m_port), 0));
    EXPECT_TRUE(HasLine("rtl_433 gestartet (rtl_433)", 0));
    EXPECT_TRUE(HasLine("Station: Sendung von 127.0.0.1 abgelehnt, Schlüssel WRONG", 2));
    int refusals = 0;
    for (const auto& line : f.LogLines())
        refusals += line.first.find("abgelehnt") != std::string::npos;
    EXPECT_EQ(refusals, 1);
}

// A cycle stores what the sources measured: the upload's temperature and
// pressure and the radio's humidity in their units, NULL where nothing
// measures; the value reply carries the same, the missing ones as markers.
TEST_F(SourcesServerTest, ACycleStoresTheSourcesValuesAndNullForTheRest) {
    CMeasuredSources* sources = f.core.GetMeasuredSources();
    ASSERT_NE(sources, nullptr);
    ASSERT_TRUE(test::WaitUntil([&] { return !sources->HeardSensors().empty(); }));
    ASSERT_EQ(Post(m_port, std::string("PASSKEY=") + kKey + "&tempf=33.8&baromrelin=30.012"), 200);
    ASSERT_TRUE(test::WaitUntil([&] {
        const CycleValues v = sources->Take(std::time(nullptr));
        return v.Source(Quantity::Temperature) == ValueSource::Upload &&
               v.Source(Quantity::Humidity) == ValueSource::Radio;
    }));
    f.core.AutoProcessData();
    CMeasuredDataManager& measured = f.core.GetMeasuredDataManager();
    ASSERT_TRUE(measured.WaitIdle());

    const std::vector<CBulkReader::Column> columns{
        {FieldKind::Single, "[Temperatur]"},       {FieldKind::Single, "[Luftdruck]"},
        {FieldKind::Single, "[Luftfeuchtigkeit]"}, {FieldKind::Int, "[Niederschlag]"},
        {FieldKind::Single, "[Windsgeschwindigkeit]"}, {FieldKind::Single, "[Windrichtung]"},
        {FieldKind::Byte, "[Windschwankung]"}};
    CDatabase db;
    db.OpenEx(f.wertDB, CDatabase::openReadOnly);
    CBulkReader reader(db, "[Daten]", columns);
    reader.Open();
    ASSERT_TRUE(reader.Next());
    ASSERT_EQ(reader.Rows(), 1u);
    EXPECT_FLOAT_EQ(reader.Single(0, 0), 1.0f);                  // 33.8 °F
    EXPECT_FLOAT_EQ(reader.Single(1, 0), 1016.3233f);            // 30.012 inHg × 33.8639
    EXPECT_FLOAT_EQ(reader.Single(2, 0), 60.0f);                 // the radio sensor's
    for (std::size_t c = 3; c < columns.size(); ++c) EXPECT_TRUE(reader.IsNull(c, 0)) << c;

    const std::unique_ptr<CMeasuredData> current = measured.PeekCurrentData();
    ASSERT_NE(current, nullptr);
    EXPECT_FLOAT_EQ(current->GetTemperature(), 1.0f);
    EXPECT_EQ(current->GetPrecipitation(), kMissingPrecipitation);
    EXPECT_TRUE(std::isnan(current->GetWindSpeed()));
    EXPECT_EQ(measured.CurrentSources()[static_cast<std::size_t>(Quantity::Humidity)],
              ValueSource::Radio);
}

// While four senders upload as fast as they are answered, the acquisition
// timer keeps running cycles and every value request is answered.
TEST_F(SourcesServerTest, AFloodLeavesTheCycleAndValueRequestsRunning) {
    CRunningServer server(f.core);
    server.SetAcquisitionPeriodMs(20);
    server.Start();
    int cycles = 0;
    QObject::connect(&server.GetAcquisitionTimer(), &QTimer::timeout, [&] { ++cycles; });
    CStationUploadServer& uploads = *f.core.GetMeasuredSources()->Uploads();

    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
        senders.emplace_back([&, s] {
            const std::string source = "127.0.0." + std::to_string(s + 1);
            const std::string body = std::string("PASSKEY=") + kKey + "&tempf=41&humidity=80";
            while (!stop) {
                if (Post(static_cast<std::uint16_t>(m_port), body, source.c_str()) != 200)
                    ++refused;
            }
        });
    }
    ASSERT_TRUE(test::WaitUntil([&] { return uploads.Accepted() >= 50; }));
    const std::uint64_t acceptedBefore = uploads.Accepted();
    const int cyclesBefore = cycles;
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        test::TestClient client;
        ASSERT_TRUE(client.Connect(static_cast<quint16>(f.core.GetListenPort())));
        client.Send(test::Request(NETMSG_AUTO_DATA_REQUEST));
        if (client.Take(67).size() == 67) ++answered;
    }
    // Cycles ran while uploads were still being taken.
    ASSERT_TRUE(test::WaitUntil([&] { return cycles >= cyclesBefore + 3; }));
    const std::uint64_t acceptedDuring = uploads.Accepted();
    stop = true;
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(answered, 20);
    EXPECT_GT(acceptedDuring, acceptedBefore);
    EXPECT_EQ(refused.load(), 0);
    server.Stop();
}

}  // namespace
}  // namespace ostrel
