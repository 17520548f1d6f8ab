// The running server on loopback, without a window: its web face serves the
// same values that a wire client gets, and shows a warning that a client
// raised over the wire; a cycle logs a jump of the wall clock.
#include "server/core/running_server.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/net_message.h"
#include "common/net_message_decoder.h"
#include "platform/database.h"
#include "server/core/core_test_support.h"
#include "server/core/main_window_fixture.h"
#include "server/network/network_test_support.h"
#include "server/web/web_test_support.h"
#include "tests/support/http_probe.h"
#include "tests/support/pty_master.h"
#include "tests/support/scoped_time_zone.h"

namespace ostrel {
namespace {

using test::CoreFixture;
using test::FreePort;
using test::PtyMaster;

// A started server whose web face listens on a port of its own.
class RunningServerTest : public ::testing::Test {
protected:
    RunningServerTest() {
        f.core.SetListenPort(FreePort());
        f.core.SetWebPort(FreePort());
        CSerialReader& reader = f.core.GetMeasuredDataManager().GetReader();
        reader.SetTemperature(-3.25f);
        reader.SetWindSpeed(11.5f);
        reader.SetHumidity(93.0f);
        reader.SetAirPressure(1003.5f);
        reader.SetPrecipitation(4);
        reader.SetWindDirection(225.0f);
        server.Start();
    }
    ~RunningServerTest() override { server.Stop(); }

    // What a wire client receives for a value request.
    CMeasuredData WireValues() {
        test::TestClient client;
        EXPECT_TRUE(client.Connect(f.core.GetListenPort()));
        client.Send(test::Request(NETMSG_AUTO_DATA_REQUEST));
        CNetMessageDecoder decoder(NetSender::Server);
        decoder.Append(client.Take(67));
        CNetMessage reply;
        std::vector<TraceLine> trace;
        EXPECT_EQ(decoder.Next(reply, trace), CNetMessageDecoder::Result::Message);
        EXPECT_EQ(reply.GetId(), NETMSG_DATA);
        return reply.GetMeasuredData() ? *reply.GetMeasuredData() : CMeasuredData();
    }
    QJsonObject Current() {
        const auto response = test::HttpRequest(static_cast<std::uint16_t>(f.core.GetWebPort()),
                                                "GET", "/api/current");
        EXPECT_TRUE(response.has_value());
        return response ? test::Parse(response->body) : QJsonObject();
    }

    CoreFixture f;
    CRunningServer server{f.core};
};

TEST_F(RunningServerTest, WebFaceServesTheValuesThatTheWireCarries) {
    server.OnAcquisitionTimer();
    const CMeasuredData wire = WireValues();
    EXPECT_EQ(wire.GetTemperature(), -3.25f);
    const QJsonObject current = Current();
    // The sources are the measured-data manager's for the cycle.
    const QuantitySources sources = f.core.GetMeasuredDataManager().CurrentSources();
    test::ExpectValuesCarry(current["Werte"].toObject(), wire, sources);
    const std::pair<Quantity, const char*> names[] = {
        {Quantity::Temperature, "Temperatur"},         {Quantity::AirPressure, "Luftdruck"},
        {Quantity::Humidity, "Luftfeuchtigkeit"},      {Quantity::Precipitation, "Niederschlag"},
        {Quantity::WindSpeed, "Windsgeschwindigkeit"}, {Quantity::WindDirection, "Windrichtung"},
        {Quantity::WindFluctuation, "Windschwankung"}};
    for (const auto& [quantity, name] : names) {
        const char* source = SourceKey(sources[static_cast<std::size_t>(quantity)]);
        const QJsonValue shown = current["Quellen"].toObject()[name];
        EXPECT_EQ(shown, source ? QJsonValue(source) : QJsonValue()) << name;
    }
    const auto lines = f.EventLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::make_pair(
                            "Web: Seite unter Port " + std::to_string(f.core.GetWebPort()), 0)),
              lines.end());
}

// The counters of /metrics come from the running server: the requests its
// clients made and the database errors of the process, as of the last cycle.
TEST_F(RunningServerTest, MetricsCountRequestsAndDatabaseErrors) {
    WireValues();
    WireValues();
    // One database error more (an exception made counts; a copy does not).
    const std::uint64_t errorsBefore = DatabaseErrorCount();
    const CDBException error("simulated", "State:08S01,Native:0,Origin:");
    const CDBException copy = error;
    EXPECT_EQ(DatabaseErrorCount(), errorsBefore + 1);
    server.OnAcquisitionTimer();
    const auto response =
        test::HttpRequest(static_cast<std::uint16_t>(f.core.GetWebPort()), "GET", "/metrics");
    ASSERT_TRUE(response.has_value());
    EXPECT_NE(response->body.find("\nhalvane_requests_total 2\n"), std::string::npos)
        << response->body;
    EXPECT_NE(response->body.find("\nhalvane_database_errors_total " +
                                  std::to_string(errorsBefore + 1) + "\n"),
              std::string::npos)
        << response->body;
}

// A station whose adapter is unplugged: one priority-2 line for the
// outage, one priority-0 line when it delivers again, and /metrics says
// whether it delivers.
TEST_F(RunningServerTest, AStationThatIsAwayIsLoggedOnceAndShownInTheMetrics) {
    const auto stationUp = [this]() -> std::string {
        server.OnAcquisitionTimer();  // publishes the counters
        const auto response =
            test::HttpRequest(static_cast<std::uint16_t>(f.core.GetWebPort()), "GET", "/metrics");
        if (!response) return "no answer";
        const std::size_t at = response->body.find("\nhalvane_station_up ");
        if (at == std::string::npos) return "missing";
        return response->body.substr(at + 20, response->body.find('\n', at + 1) - at - 20);
    };
    const auto alias = [this](const std::string& target) {
        const std::filesystem::path dir = f.env.Path("config/Ostrel/dosdevices");
        std::filesystem::create_directories(dir);
        std::filesystem::remove(dir / "com1");
        std::filesystem::create_symlink(target, dir / "com1");
    };
    const auto count = [this](const std::pair<std::string, int>& wanted) {
        const auto lines = f.EventLines();
        return std::count(lines.begin(), lines.end(), wanted);
    };
    const std::pair<std::string, int> away{
        "Station: COM1 liefert keine Werte (Lesen fehlgeschlagen)", 2};
    const std::pair<std::string, int> back{"Station: COM1 liefert wieder Werte", 0};
    const std::vector<std::uint8_t> frame = {0x02, 0x3F, 0x00, 0x64, 0x05, 0x01, 0x0B, 0x03};

    CSerialReader& reader = f.core.GetMeasuredDataManager().GetReader();
    reader.SetReopenDelay(std::chrono::milliseconds(10));
    auto master = std::make_unique<PtyMaster>();
    alias(master->SlavePath());
    reader.Start(0, 19200, 2, 0, 8);
    ASSERT_TRUE(test::WaitUntil([&] { return reader.IsPortOpen(); }));
    master->Write(frame);
    ASSERT_TRUE(test::WaitUntil([&] { return reader.IsDelivering(); }));
    EXPECT_EQ(stationUp(), "1");

    master->Close();  // the adapter is unplugged
    ASSERT_TRUE(test::WaitUntil([&] { return count(away) == 1; }));
    EXPECT_EQ(stationUp(), "0");
    QTest::qWait(2 * CStationWatch::kPollMs);  // many attempts to reopen, one line
    EXPECT_EQ(count(away), 1);

    master = std::make_unique<PtyMaster>();  // ... and plugged in again
    alias(master->SlavePath());
    ASSERT_TRUE(test::WaitUntil([&] { return reader.IsPortOpen(); }));
    master->Write(frame);
    ASSERT_TRUE(test::WaitUntil([&] { return count(back) == 1; }));
    EXPECT_EQ(stationUp(), "1");
    EXPECT_EQ(count(away), 1);
    reader.Stop();
}

TEST_F(RunningServerTest, WarningRaisedOverTheWireShowsUntilAQuietCycle) {
    f.core.GetUserManager().AddUser("Admin", "geheim", 1);
    server.OnAcquisitionTimer();
    EXPECT_TRUE(Current()["Warnung"].toObject()["Typ"].isNull());

    test::TestClient client;
    ASSERT_TRUE(client.Connect(f.core.GetListenPort()));
    client.Send(test::Request(NETMSG_STORM_WARNING_REQUEST, CUserLoginData("Admin", "geheim")));
    EXPECT_EQ(client.Take(2), test::Bytes({0xe0, 0x05}));  // 1504
    EXPECT_EQ(Current()["Warnung"].toObject()["Typ"].toInt(), Storm);

    // Values without a warning end it, as on the client's warnings line.
    CSerialReader& reader = f.core.GetMeasuredDataManager().GetReader();
    reader.SetHumidity(40.0f);
    reader.SetWindSpeed(2.0f);
    server.OnAcquisitionTimer();
    EXPECT_TRUE(Current()["Warnung"].toObject()["Typ"].isNull());
}

TEST_F(RunningServerTest, ACycleLogsAJumpOfTheWallClockOnceBeforeItsOwnLine) {
    test::ScopedTimeZone utc("UTC");
    std::int64_t wall = 1773576000;  // 15.03.2026 12:00:00 UTC
    std::chrono::milliseconds steady{0};
    server.SetClockJumpDetector(
        CClockJumpDetector([&wall] { return wall; }, [&steady] { return steady; }));
    server.OnAcquisitionTimer();
    // Time sync sets the clock back two hours, then the cycles go on.
    wall += 60 - 7200;
    steady += std::chrono::minutes(1);
    server.OnAcquisitionTimer();
    wall += 60;
    steady += std::chrono::minutes(1);
    server.OnAcquisitionTimer();

    const auto lines = f.EventLines();
    const auto isJump = [](const auto& line) {
        return line.first.rfind("Systemzeit springt: ", 0) == 0;
    };
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isJump), 1);
    const auto jump = std::find_if(lines.begin(), lines.end(), isJump);
    ASSERT_NE(jump, lines.end());
    EXPECT_EQ(*jump, std::make_pair(std::string("Systemzeit springt: 15.03.2026  12:01:00 → "
                                                "15.03.2026  10:01:00"),
                                    2));
    // After the first cycle's line, before the second's.
    const auto cycleLine = std::make_pair(
        std::string("Messdaten erfolgreich gelesen, keine Warnungen festgestellt!"), 0);
    EXPECT_EQ(std::count(lines.begin(), jump, cycleLine), 1);
    ASSERT_NE(jump + 1, lines.end());
    EXPECT_EQ(*(jump + 1), cycleLine);
}

// The server's start is the jump check's first reading: time sync setting
// the clock before the first cycle is logged by that cycle.
TEST_F(RunningServerTest, TheFirstCycleLogsAClockSetSinceTheStart) {
    test::ScopedTimeZone utc("UTC");
    std::int64_t wall = 1773576000;  // 15.03.2026 12:00:00 UTC
    std::chrono::milliseconds steady{0};
    server.SetClockJumpDetector(
        CClockJumpDetector([&wall] { return wall; }, [&steady] { return steady; }));
    // The hardware clock was two hours behind; time sync sets it 10 s later.
    wall += 10 + 7200;
    steady += std::chrono::seconds(10);
    server.OnAcquisitionTimer();
    const auto lines = f.EventLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         std::make_pair(std::string("Systemzeit springt: 15.03.2026  12:00:10 → "
                                                    "15.03.2026  14:00:10"),
                                        2)),
              1);
}

}  // namespace
}  // namespace ostrel
