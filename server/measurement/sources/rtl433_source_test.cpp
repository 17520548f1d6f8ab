/*
 * Runs CRtl433Source against real child processes: shell scripts in a temporary directory stand in
 * for the radio program, and the last test uses rtl_433 itself. The fixture collects what the two
 * sinks receive in m_readings and m_lines, to be compared with what the script printed. The
 * child's signals need the event loop, so the tests wait with WaitUntil or qWait before they look
 * at results. Short restart delays keep repeated starts within fractions of a second.
 */
#include "server/measurement/sources/rtl433_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/event_loop_wait.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::pair<std::string, int>>;
using Readings = std::vector<std::pair<Quantity, double>>;

constexpr const char* kOwn =
    R"({"time" : "2026-12-18 01:28:33", "model" : "Fineoffset-WH24", "id" : 140, )"
    R"("temperature_C" : 10.6, "humidity" : 88, "rain_mm" : 123.6})";
constexpr const char* kOwnLater =
    R"({"time" : "2026-12-18 01:29:21", "model" : "Fineoffset-WH24", "id" : 140, )"
    R"("temperature_C" : 10.4, "humidity" : 89, "rain_mm" : 125.1})";
constexpr const char* kNeighbour =
    R"({"time" : "2026-12-18 01:28:40", "model" : "Nexus-TH", "id" : 90, "channel" : 1, )"
    R"("battery_ok" : 1, "temperature_C" : 21.500, "humidity" : 60})";
constexpr const char* kDoorbell = R"({"model" : "Honeywell-ActivLink", "id" : 18, "alert" : 1})";

class Rtl433SourceTest : public ::testing::Test {
protected:
    // A script standing in for rtl_433; returns the command that runs it.
    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = m_env.Path(name);
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before a child reads it.
        std::ofstream(path) << body;
        // Run through the shell, the script needs no execute permission. The command is split at
        // blanks, so the path must not contain one.
        return "/bin/sh " + path;
    }
    // The sinks write into the fixture, so the source must go first, as it does when it is a local
    // of the test. The clock stands still, which puts all rain readings on one local day.
    std::unique_ptr<CRtl433Source> Make(const std::string& command, const std::string& sensor) {
        auto source = std::make_unique<CRtl433Source>(
            command, sensor, [this](Quantity q, double v) { m_readings.emplace_back(q, v); },
            [this](const std::string& t, int p) { m_lines.emplace_back(t, p); },
            [] { return std::int64_t{1781474340 - 3600}; });
        source->SetRestartDelays(50ms, 200ms);
        return source;
    }
    // A missing file reads as empty text, which lets a test poll for a file the child has yet to
    // write.
    std::string Read(const std::string& name) {
        std::ifstream in(m_env.Path(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Fixes the zone so that the local day does not depend on the machine.
    test::ScopedTimeZone m_zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    test::TempEnv m_env;
    Readings m_readings;
    Lines m_lines;
};

// The named sensor's readings are taken (its rain counter from the second
// reading on); another weather sensor is logged once; the rest is ignored.
// Stop sends SIGTERM first.
TEST_F(Rtl433SourceTest, TakesTheNamedSensorAndLogsTheOthersOnce) {
    const std::string marker = m_env.Path("term");
    // The shell runs its trap once the current command is done; with sleeps of 0.05 s the answer
    // to SIGTERM comes well within the grace time.
    const std::string command =
        Script("fake.sh", "trap 'echo term > " + marker + "; exit 0' TERM\n" +
                              "echo 'Trying conf file at \"rtl_433.conf\"...' >&2\n" + "echo '" +
                              kOwn + "'\necho '" + kNeighbour + "'\necho '" + kDoorbell +
                              "'\necho '" + kNeighbour + "'\necho 'not json'\nprintf '%s\\n' '" +
                              kOwnLater + "'\nwhile :; do sleep 0.05; done\n");
    auto source = Make(command, "Fineoffset-WH24/140");
    source->Start();
    // Two values from the first line of the named sensor and three from the second: the first rain
    // total has nothing to be compared with, the second gives 125.1 − 123.6 = 1.5, passed on as 2.
    ASSERT_TRUE(test::WaitUntil([&] { return m_readings.size() == 5; }));
    EXPECT_EQ(m_readings, (Readings{{Quantity::Temperature, 10.6},
                                    {Quantity::Humidity, 88},
                                    {Quantity::Temperature, 10.4},
                                    {Quantity::Humidity, 89},
                                    {Quantity::Precipitation, 2}}));  // 1.5 mm
    // The neighbour is sent twice and logged once. The doorbell has no weather value, and the text
    // on stderr is kept for an end message, so neither appears.
    EXPECT_EQ(m_lines,
              (Lines{{"rtl_433 gestartet (/bin/sh)", 0},
                     {"rtl_433: Sensor Nexus-TH/90/1 gehört: Temperatur, Luftfeuchtigkeit", 0}}));
    EXPECT_EQ(source->HeardSensors(),
              (std::vector<std::string>{"Fineoffset-WH24/140", "Nexus-TH/90/1"}));
    EXPECT_TRUE(source->IsRunning());
    source->Stop();
    EXPECT_FALSE(source->IsRunning());
    EXPECT_EQ(Read("term"), "term\n");
    // Twice the first delay of 50 ms, long enough for an unwanted restart to show.
    QTest::qWait(100);
    EXPECT_EQ(m_lines.size(), 2u);  // no end line, no new start
    EXPECT_EQ(source->Starts(), 1);
}

// Without a sensor named every weather sensor is only logged.
TEST_F(Rtl433SourceTest, NoSensorNamedTakesNone) {
    auto source = Make(
        Script("fake.sh", std::string("echo '") + kOwn + "'\nwhile :; do sleep 0.05; done\n"), "");
    source->Start();
    ASSERT_TRUE(test::WaitUntil([&] { return m_lines.size() == 2; }));
    // Rain is listed although no day's amount exists yet: the list names what the sensor sends.
    EXPECT_EQ(m_lines[1], std::make_pair(std::string("rtl_433: Sensor Fineoffset-WH24/140 gehört: "
                                                     "Temperatur, Luftfeuchtigkeit, Niederschlag"),
                                         0));
    EXPECT_TRUE(m_readings.empty());
}

// A child that ends is started again after the delay, with one line each
// time, naming its exit code and its last error line.
TEST_F(Rtl433SourceTest, AChildThatEndsComesBack) {
    const std::string starts = m_env.Path("starts");
    auto source = Make(Script("fake.sh", "echo x >> " + starts +
                                             "\necho 'usb_claim_interface error -6' >&2\nexit 3\n"),
                       "Nexus-TH/90/1");
    source->Start();
    ASSERT_TRUE(test::WaitUntil([&] { return source->Starts() == 3; }));
    source->Stop();
    EXPECT_EQ(Read("starts"), "x\nx\nx\n");
    const Lines expected = {
        {"rtl_433 gestartet (/bin/sh)", 0},
        {"rtl_433 beendet (Exit-Code 3: usb_claim_interface error -6), neuer Start in 1 s", 2},
    };
    // Start and end lines alternate, three starts with two ends between them; a third end may
    // already be there, hence at least five. Delays of 50 and 100 ms both round up to 1 s in the
    // text.
    ASSERT_GE(m_lines.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(m_lines[i], expected[i % 2]) << i;
}

TEST_F(Rtl433SourceTest, AMissingProgramIsOneLine) {
    auto source = Make("/nonexistent/rtl_433 -F json", "Nexus-TH/90/1");
    source->Start();
    QTest::qWait(500);  // several attempts at 50, 100, 200, 200 ms
    ASSERT_EQ(m_lines.size(), 1u);
    // Compares just the beginning, because the reason after it comes from the system.
    EXPECT_EQ(
        m_lines[0].first.rfind("rtl_433: /nonexistent/rtl_433 kann nicht gestartet werden: ", 0),
        0u)
        << m_lines[0].first;
    EXPECT_EQ(m_lines[0].second, 2);
    EXPECT_EQ(source->Starts(), 0);
}

TEST_F(Rtl433SourceTest, AnUnclosedQuoteStartsNothing) {
    auto source = Make("rtl_433 \"-F json", "");
    source->Start();
    EXPECT_FALSE(source->IsRunning());
    EXPECT_EQ(m_lines, (Lines{{"rtl_433: Befehl nicht lesbar (Anführungszeichen nicht "
                               "geschlossen): rtl_433 \"-F json",
                               2}}));
    // An empty command is silent, so the count stays at the one line from above.
    auto off = Make("", "");
    off->Start();
    EXPECT_FALSE(off->IsRunning());
    EXPECT_EQ(m_lines.size(), 1u);
}

// A child that ignores SIGTERM is killed after the grace time.
TEST_F(Rtl433SourceTest, AChildThatIgnoresTheTermSignalIsKilled) {
    // The script writes this file after setting its trap; a SIGTERM sent earlier could simply end
    // it, and the kill would go untested.
    const std::string ready = m_env.Path("ready");
    auto source = Make(
        Script("fake.sh", "trap '' TERM\necho up > " + ready + "\nwhile :; do sleep 0.05; done\n"),
        "");
    source->Start();
    ASSERT_TRUE(test::WaitUntil([&] { return Read("ready") == "up\n"; }));
    source->Stop();
    EXPECT_FALSE(source->IsRunning());
    EXPECT_EQ(m_lines.size(), 1u);  // the start only
}

// The real rtl_433 decodes test data of a Nexus temperature sensor (its -y
// option: three rows of demodulated bits) and prints the JSON line read here.
TEST_F(Rtl433SourceTest, TheRealRtl433) {
    // Needs rtl_433 on the PATH. The quotes hold the three rows together as one argument.
    auto source = Make(R"(rtl_433 -F json -M utc -y "{36}5a80d7f3c {36}5a80d7f3c {36}5a80d7f3c")",
                       "Nexus-TH/90/1");
    source->Start();
    // Both values come from a single HandleLine call, so the wait cannot end between them.
    ASSERT_TRUE(test::WaitUntil([&] { return m_readings.size() == 2; }));
    EXPECT_EQ(m_readings, (Readings{{Quantity::Temperature, 21.5}, {Quantity::Humidity, 60}}));
    EXPECT_EQ(m_lines.front(), std::make_pair(std::string("rtl_433 gestartet (rtl_433)"), 0));
    EXPECT_EQ(source->HeardSensors(), std::vector<std::string>{"Nexus-TH/90/1"});
    source->Stop();
}

}  // namespace
}  // namespace ostrel
