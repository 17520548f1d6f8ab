/*
 * Checks how a combiner chooses, for each weather quantity, between the serial reader's values and
 * those offered by upload or radio, and how it reports gaps. Offers carry no time of their own:
 * they count from a clock that reads a test variable, while Take is told the moment to judge by,
 * so readings age by arithmetic instead of waiting. Log lines land in a vector that the tests
 * compare and clear between steps. The last test does without the fixture, because it needs a
 * reader really started on a pseudo-terminal and waits for it in real time.
 */
#include "server/measurement/sources/source_combiner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "platform/message_box.h"
#include "tests/support/pty_master.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using Lines = std::vector<std::pair<std::string, int>>;
using Settings = CombinerSettings;
// Six hours before 23:59, so tests that add minutes or a few hours stay within one local day and
// the midnight rule for rain does not interfere.
constexpr std::int64_t kStart = 1781474340 - 6 * 3600;  // 2026-06-14 17:59 CEST

class CombinerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Seven different values, so that two quantities mixed up show in a comparison.
        m_reader.SetWindSpeed(12.5f);
        m_reader.SetWindDirection(90);
        m_reader.SetWindFluctuation(2);
        m_reader.SetTemperature(18.5f);
        m_reader.SetAirPressure(1012);
        m_reader.SetHumidity(60);
        m_reader.SetPrecipitation(7);
    }
    // Both callbacks capture the fixture, which outlives the combiners the tests keep as locals.
    // The clock reads m_now when called, so raising m_now after Make also moves the time of a
    // combiner that already exists.
    CSourceCombiner Make(Settings settings) {
        return CSourceCombiner(
            m_reader, settings, [this](const std::string& t, int p) { m_lines.emplace_back(t, p); },
            [this] { return m_now; });
    }

    test::ScopedTimeZone m_zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    std::int64_t m_now = kStart;
    Lines m_lines;
    CSerialReader m_reader;  // never started: its values are the test's
};

// 18.5 and 12.5 are exact in binary, so the floats given to the reader compare equal to these
// doubles without a tolerance.
const double kReaderValues[] = {18.5, 1012, 60, 7, 12.5, 90, 2};  // in Quantity order

TEST_F(CombinerTest, WithoutUploadsOrRadioTheReaderIsTakenAsBefore) {
    const ValueSource wind = ValueSource::Station, sim = ValueSource::Simulation;
    const struct {
        Settings::Station station;
        // A serial station is credited with the three wind quantities only, the last three places;
        // the reader's other four still count as simulated.
        QuantitySources sources;
    } cases[] = {
        {Settings::Station::Simulation, {sim, sim, sim, sim, sim, sim, sim}},
        {Settings::Station::None, {sim, sim, sim, sim, sim, sim, sim}},
        {Settings::Station::Serial, {sim, sim, sim, sim, wind, wind, wind}},
    };
    for (const auto& c : cases) {
        // The two flags switch uploads and radio on, in that order; 600 is the stale bound in
        // seconds.
        CSourceCombiner combiner = Make({c.station, false, false, 600});
        combiner.Offer(ValueSource::Upload, Quantity::Temperature, -3);  // not configured
        // An hour is six times the bound, yet in this mode the reader's values neither go stale
        // nor cause a log line.
        m_now += 3600;
        const CycleValues values = combiner.Take(m_now);
        for (Quantity q : kAllQuantities)
            EXPECT_EQ(values.Value(q), kReaderValues[static_cast<int>(q)]) << QuantityKey(q);
        EXPECT_EQ(values.sources, c.sources);
        EXPECT_FALSE(combiner.Measures());
    }
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(CombinerTest, WithASourceConfiguredNothingIsSimulated) {
    // The simulation is chosen here too, but one configured source is enough to shut the reader
    // out: the five quantities the upload leaves empty are missing, not filled from the reader.
    CSourceCombiner combiner = Make({Settings::Station::Simulation, true, false, 600});
    StationUpload upload;
    upload.values[static_cast<int>(Quantity::Temperature)] = 1.0;
    upload.values[static_cast<int>(Quantity::Precipitation)] = 3;
    combiner.OfferUpload(upload);
    const CycleValues values = combiner.Take(m_now + 60);
    for (Quantity q : kAllQuantities) {
        const bool measured = q == Quantity::Temperature || q == Quantity::Precipitation;
        EXPECT_EQ(values.Source(q), measured ? ValueSource::Upload : ValueSource::None)
            << QuantityKey(q);
        // A missing value is NaN, which is unequal even to itself, so it is tested with isnan
        // instead of being compared.
        EXPECT_EQ(std::isnan(values.Value(q)), !measured) << QuantityKey(q);
    }
    EXPECT_EQ(values.Value(Quantity::Temperature), 1.0);
    EXPECT_EQ(values.Value(Quantity::Precipitation), 3);
}

// Uploads before radio; the newer upload; a stale reading gives way to an
// older source's fresh one, and with none it is missing.
TEST_F(CombinerTest, WhichValueCountsAndWhenItIsStale) {
    CSourceCombiner combiner = Make({Settings::Station::None, true, true, 600});
    // The moment asked about is separate from the clock, so the same offers can be looked at from
    // several times, earlier ones included.
    const auto temperature = [&](std::int64_t at) {
        const CycleValues v = combiner.Take(at);
        return std::make_pair(v.Value(Quantity::Temperature), v.Source(Quantity::Temperature));
    };
    combiner.Offer(ValueSource::Radio, Quantity::Temperature, 4.0);
    EXPECT_EQ(temperature(m_now), std::make_pair(4.0, ValueSource::Radio));
    m_now += 100;
    combiner.Offer(ValueSource::Upload, Quantity::Temperature, 5.0);
    // Offered after the upload but in the same second, so the radio loses by rank and not by age.
    combiner.Offer(ValueSource::Radio, Quantity::Temperature, 4.5);
    EXPECT_EQ(temperature(m_now), std::make_pair(5.0, ValueSource::Upload));
    m_now += 100;
    combiner.Offer(ValueSource::Upload, Quantity::Temperature, 5.5);  // the newer upload
    EXPECT_EQ(temperature(m_now), std::make_pair(5.5, ValueSource::Upload));
    // Counted from the test's start, this upload comes at 200 s and the last radio reading at 450
    // s. At 801 s the upload is 601 s old and stale while the radio, 351 s old, counts; at 1051 s
    // both are past the bound.
    const std::int64_t uploaded = m_now;
    m_now += 250;
    combiner.Offer(ValueSource::Radio, Quantity::Temperature, 4.8);
    const std::int64_t heard = m_now;
    EXPECT_EQ(temperature(uploaded + 600),
              std::make_pair(5.5, ValueSource::Upload));  // at the bound
    EXPECT_EQ(temperature(uploaded + 601), std::make_pair(4.8, ValueSource::Radio));
    const auto missing = temperature(heard + 601);
    EXPECT_TRUE(std::isnan(missing.first));
    EXPECT_EQ(missing.second, ValueSource::None);
    // A clock set back far makes a reading as stale as one that old.
    EXPECT_EQ(temperature(uploaded - 600).second, ValueSource::Upload);
    // The distance in time matters, not its sign: 600 s before the upload is still within the
    // bound, 601 s is not, and the radio reading is further off still, at 851 s.
    EXPECT_EQ(temperature(uploaded - 601).second, ValueSource::None);
}

// The period is in minutes, the bound in seconds: 3 minutes give 3 * 3 * 60 = 540, raised to 600,
// while 4 give 720. A period of 0 ends at the same minimum.
TEST_F(CombinerTest, TheStaleBoundIsTenMinutesOrThreePeriods) {
    EXPECT_EQ(CSourceCombiner::StaleBound(1), 600);
    EXPECT_EQ(CSourceCombiner::StaleBound(3), 600);
    EXPECT_EQ(CSourceCombiner::StaleBound(4), 720);
    EXPECT_EQ(CSourceCombiner::StaleBound(60), 10800);
    EXPECT_EQ(CSourceCombiner::StaleBound(0), 600);
}

// A day's rain that arrived before midnight is not today's.
TEST_F(CombinerTest, YesterdaysRainIsMissingAfterMidnight) {
    // Midnight is meant in the fixture's time zone; in UTC it is only 21:59 here, so without
    // m_zone the day might not change.
    m_now = 1781474340;  // 23:59
    CSourceCombiner combiner = Make({Settings::Station::None, true, false, 600});
    combiner.Offer(ValueSource::Upload, Quantity::Precipitation, 12);
    combiner.Offer(ValueSource::Upload, Quantity::Temperature, 12);
    const CycleValues before = combiner.Take(m_now + 30);
    EXPECT_EQ(before.Value(Quantity::Precipitation), 12);
    // Both readings are 120 s old, well inside the bound, so only the change of day can remove the
    // rain. The temperature is the counter-check.
    const CycleValues after = combiner.Take(m_now + 120);  // 00:01
    EXPECT_EQ(after.Source(Quantity::Precipitation), ValueSource::None);
    EXPECT_EQ(after.Source(Quantity::Temperature), ValueSource::Upload);
}

// One line when a quantity goes missing (after the bound without a value,
// from the start on), one when it is back.
TEST_F(CombinerTest, MissingAndBackAreLoggedOnce) {
    CSourceCombiner combiner = Make({Settings::Station::None, false, true, 600});
    combiner.Offer(ValueSource::Radio, Quantity::Temperature, 3);
    combiner.Offer(ValueSource::Radio, Quantity::Humidity, 80);
    combiner.Take(m_now + 60);
    // One second short of the bound: five quantities have had no value yet, but not for long
    // enough to be logged.
    combiner.Take(m_now + 599);
    EXPECT_TRUE(m_lines.empty());
    // At exactly 600 s the gap since the start is long enough for a line, while the two readings,
    // just as old, still count.
    combiner.Take(m_now + 600);  // nothing else was ever measured
    // The expected lines stand in Quantity order, and comparing the vectors checks that order as
    // well.
    const Lines never = {{"Messwert Luftdruck fehlt", 2},
                         {"Messwert Niederschlag fehlt", 2},
                         {"Messwert Windgeschwindigkeit fehlt", 2},
                         {"Messwert Windrichtung fehlt", 2},
                         {"Messwert Windschwankung fehlt", 2}};
    EXPECT_EQ(m_lines, never);
    m_lines.clear();
    combiner.Take(m_now + 601);    // the temperature's reading is stale now
    EXPECT_TRUE(m_lines.empty());  // it was there at the last cycle
    // The last cycle that had both readings was at 600 s, so this one comes 601 s later. The cycle
    // at 1500 s must add nothing, neither for these two nor for the five logged before.
    combiner.Take(m_now + 1201);
    combiner.Take(m_now + 1500);
    EXPECT_EQ(m_lines,
              (Lines{{"Messwert Temperatur fehlt", 2}, {"Messwert Luftfeuchtigkeit fehlt", 2}}));
    m_lines.clear();
    m_now += 1550;
    // Only the temperature returns. The humidity stays missing and must stay silent, since its gap
    // has been logged.
    combiner.Offer(ValueSource::Radio, Quantity::Temperature, 2);
    combiner.Take(m_now);
    combiner.Take(m_now + 60);
    EXPECT_EQ(m_lines, (Lines{{"Messwert Temperatur wieder da", 0}}));
}

// A serial station that delivers gives the wind before any upload; one that
// does not gives way to the upload's wind.
TEST(CombinerStationTest, TheSerialStationComesFirstWhileItDelivers) {
    // Records message boxes, so that the end of the test can require that none came up.
    MessageBoxRecorder boxes;
    test::TempEnv env;
    test::PtyMaster master;
    const std::filesystem::path dir = env.Path("config/Ostrel/dosdevices");
    std::filesystem::create_directories(dir);
    // The reader reaches its port through this link, so it must exist before Start. It leads to
    // the slave end, while the test writes to the master end.
    std::filesystem::create_symlink(master.SlavePath(), dir / "com1");
    CSerialReader reader;
    std::int64_t now = kStart;
    CSourceCombiner combiner(reader, {Settings::Station::Serial, true, false, 600}, {},
                             [&] { return now; });
    combiner.Offer(ValueSource::Upload, Quantity::WindSpeed, 30);
    combiner.Offer(ValueSource::Upload, Quantity::Temperature, 3);
    EXPECT_EQ(combiner.Take(now).Value(Quantity::WindSpeed), 30);  // not started: not delivering

    reader.Start(0, 19200, 2, 0, 8);
    // The port opens and the frame is decoded outside this thread, so the test polls against the
    // real clock for at most 10 s. The simulated now stands still meanwhile, which keeps the
    // uploads fresh.
    const auto opened = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!reader.IsPortOpen() && std::chrono::steady_clock::now() < opened)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(reader.IsPortOpen());
    master.Write({0x02, 0x3F, 0x00, 0x64, 0x05, 0x01, 0x0B, 0x03});  // 10.0 km/h, 5, 139°
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The direction turning 139 is the sign that the frame has been decoded.
    while (reader.GetWindDirection() != 139 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(reader.IsDelivering());
    const CycleValues values = combiner.Take(now);
    EXPECT_EQ(values.Value(Quantity::WindSpeed), 10.0f);
    EXPECT_EQ(values.Value(Quantity::WindDirection), 139);
    EXPECT_EQ(values.Value(Quantity::WindFluctuation), 5);
    // The upload's wind speed of 30 is just as fresh at this now, so the station wins by rank.
    for (Quantity q : {Quantity::WindSpeed, Quantity::WindDirection, Quantity::WindFluctuation})
        EXPECT_EQ(values.Source(q), ValueSource::Station);
    // The reader's simulated weather is not taken beside a real source.
    EXPECT_EQ(values.Source(Quantity::Temperature), ValueSource::Upload);
    EXPECT_EQ(values.Value(Quantity::Temperature), 3);
    EXPECT_EQ(values.Source(Quantity::Humidity), ValueSource::None);
    // Stopped before the last check, so that a box raised while stopping would count too.
    reader.Stop();
    EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
}  // namespace ostrel
