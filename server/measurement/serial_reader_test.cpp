/*
 * Drives CSerialReader through its public interface, mostly with its worker thread running.
 * Station tests link the COM name to a pseudo-terminal, write raw frames to its master end and
 * watch the getters, the recorded message boxes and the station events. Since the worker runs on
 * its own, tests wait by polling a condition, and choose one that becomes true only after the step
 * they check. The last test puts the real Qt box handler in place of the recorder to exercise Stop
 * while the worker waits for the UI thread.
 */
#include "server/measurement/serial_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/message_box.h"
#include "platform/qt_message_box.h"
#include "tests/support/pty_master.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using test::PtyMaster;

// Polls until done() holds; false after a generous deadline.
bool WaitFor(const std::function<bool()>& done) {
    // The deadline bounds a failing test only; a passing one goes on within about 5 ms of the
    // condition coming true.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Members stand in the order of the frame's bytes: speed, fluctuation, direction.
struct Wind {
    float speed;
    float fluctuation;
    float direction;
};

// Each getter takes the value lock by itself, so a frame decoded in between can give a mix of old
// and new values. Under WaitFor that only costs another poll.
Wind WindOf(const CSerialReader& reader) {
    return {reader.GetWindSpeed(), reader.GetWindFluctuation(), reader.GetWindDirection()};
}

// Exact comparison works because the expected literals equal the rounded float products: a raw
// speed of 100 times 0.1f is exactly 10.0f.
bool WindIs(const CSerialReader& reader, Wind w) {
    const Wind now = WindOf(reader);
    return now.speed == w.speed && now.fluctuation == w.fluctuation && now.direction == w.direction;
}

// The bounds follow from SimulateWeather: for the temperature, a draw modulo 100 plus 150, times
// 0.1, gives 15.0 to 24.9. Each value has its own range, so a new draw between two getters does no
// harm.
void ExpectWeatherInRange(const CSerialReader& reader) {
    EXPECT_GE(reader.GetTemperature(), 15.0f);
    EXPECT_LE(reader.GetTemperature(), 24.9f);
    EXPECT_GE(reader.GetAirPressure(), 1000.0f);
    EXPECT_LE(reader.GetAirPressure(), 1499.0f);
    EXPECT_GE(reader.GetHumidity(), 50.0f);
    EXPECT_LE(reader.GetHumidity(), 79.0f);
    EXPECT_GE(reader.GetPrecipitation(), 50);
    EXPECT_LE(reader.GetPrecipitation(), 79);
}

// Speed is (0x00 << 7 | 0x64) = 100 tenths, fluctuation is 0x05, and direction is (0x01 << 7 |
// 0x0B) = 128 + 11 = 139.
const Bytes kFrame10 = {0x02, 0x3F, 0x00, 0x64, 0x05, 0x01, 0x0B, 0x03};  // 10.0, 5, 139
const Wind kWind10{10.0f, 5.0f, 139.0f};

// ---------------------------------------------------------------- DecodeFrame

struct FrameCase {
    // For a frame that is not accepted, wind stays unused: the test then expects the values set
    // beforehand.
    CSerialReader::Frame frame;
    bool accepted;
    Wind wind;
};

class DecodeFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DecodeFrameTest, SetsTheWindValuesOrReportsTheKind) {
    const FrameCase& c = GetParam();
    MessageBoxRecorder boxes;
    CSerialReader reader;
    // Seven different nonzero values, so that a frame that writes to the wrong member, or clears
    // one, shows up.
    reader.SetWindSpeed(1.5f);
    reader.SetWindFluctuation(2.0f);
    reader.SetWindDirection(3.0f);
    reader.SetTemperature(-4.0f);
    reader.SetAirPressure(5.0f);
    reader.SetHumidity(6.0f);
    reader.SetPrecipitation(7);

    // Runs on the test's own thread without Start. A box can still appear because the stop flag is
    // false until Stop is first called.
    reader.DecodeFrame(c.frame);

    if (c.accepted) {
        EXPECT_TRUE(WindIs(reader, c.wind));
        EXPECT_TRUE(boxes.Boxes().empty());
    } else {
        EXPECT_TRUE(WindIs(reader, {1.5f, 2.0f, 3.0f}));
        EXPECT_EQ(
            boxes.Boxes(),
            (std::vector<MessageBoxRequest>{{"Ungültige Daten", ApplicationName(), MbIcon::None}}));
    }
    // Neither outcome may touch the four values that do not come from a frame.
    EXPECT_EQ(reader.GetTemperature(), -4.0f);
    EXPECT_EQ(reader.GetAirPressure(), 5.0f);
    EXPECT_EQ(reader.GetHumidity(), 6.0f);
    EXPECT_EQ(reader.GetPrecipitation(), 7);
}

// In order: a plain frame; the same with bit 7 set in bytes 1 to 6, which masking removes (0xE4
// becomes 0x64); the largest fields, 127 << 7 | 127 = 16383; all zeros; and the kinds just above
// and below 0x3F.
INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeFrameTest,
    ::testing::Values(
        FrameCase{{0x02, 0x3F, 0x00, 0x64, 0x05, 0x01, 0x0B, 0x03}, true, kWind10},
        FrameCase{{0x02, 0xBF, 0x80, 0xE4, 0x85, 0x81, 0x8B, 0x03}, true, kWind10},
        FrameCase{{0x02, 0x3F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x03},
                  true,
                  {float(16383) * 0.1f, 127.0f, 16383.0f}},
        FrameCase{{0x02, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}, true, {0.0f, 0.0f, 0.0f}},
        FrameCase{{0x02, 0x40, 0x00, 0x64, 0x05, 0x01, 0x0B, 0x03}, false, {}},
        FrameCase{{0x02, 0x3E, 0x00, 0x64, 0x05, 0x01, 0x0B, 0x03}, false, {}}));

// Other tests rely on these zeros: they take a nonzero precipitation as the sign that a draw has
// happened.
TEST(SerialReaderTest, ValuesAreZeroAfterConstruction) {
    CSerialReader reader;
    EXPECT_TRUE(WindIs(reader, {0, 0, 0}));
    EXPECT_EQ(reader.GetTemperature(), 0.0f);
    EXPECT_EQ(reader.GetAirPressure(), 0.0f);
    EXPECT_EQ(reader.GetHumidity(), 0.0f);
    EXPECT_EQ(reader.GetPrecipitation(), 0);
}

// ------------------------------------------------------------------ simulation

TEST(SerialReaderTest, SimulationSetsEveryValueAtStartInItsRange) {
    CSerialReader reader;  // the real 60 s period: the first set must not wait for it
    // After the interface come baud rate, stop bits, parity and byte size; the simulation opens no
    // port, so they have no effect here.
    EXPECT_EQ(reader.Start(4, 19200, 2, 0, 8), 1);
    EXPECT_EQ(reader.GetInterface(), 4);
    // Precipitation is the last value SimulateAll sets and is at least 50 once drawn, so nonzero
    // means that the whole first set is in place.
    ASSERT_TRUE(WaitFor([&] { return reader.GetPrecipitation() != 0; }));
    EXPECT_GE(reader.GetWindSpeed(), 10.0f);
    EXPECT_LE(reader.GetWindSpeed(), 29.9f);
    EXPECT_GE(reader.GetWindDirection(), 30.0f);
    EXPECT_LE(reader.GetWindDirection(), 69.0f);
    EXPECT_GE(reader.GetWindFluctuation(), 0.0f);
    EXPECT_LE(reader.GetWindFluctuation(), 3.0f);
    ExpectWeatherInRange(reader);
    reader.Stop();  // ends the 60 s wait at once
}

TEST(SerialReaderTest, SimulationDrawsANewSetEveryPeriod) {
    CSerialReader reader;
    // Must come before Start, since the worker reads the period without a lock.
    reader.SetSimulationPeriod(5ms);
    reader.Start(4, 19200, 2, 0, 8);
    ASSERT_TRUE(WaitFor([&] { return reader.GetPrecipitation() != 0; }));
    // Seven values drawn anew; all seven equal twice in a row would be a
    // generator that is not drawing.
    const auto snapshot = [&] {
        return std::vector<float>{reader.GetWindSpeed(),           reader.GetWindDirection(),
                                  reader.GetWindFluctuation(),     reader.GetTemperature(),
                                  reader.GetAirPressure(),         reader.GetHumidity(),
                                  float(reader.GetPrecipitation())};
    };
    const auto first = snapshot();
    // The first set was complete before the snapshot, so any difference comes from a later draw.
    ASSERT_TRUE(WaitFor([&] { return snapshot() != first; }));
    // Fifty sleeps of 1 ms span several 5 ms periods, so the ranges are checked across a number of
    // draws.
    for (int i = 0; i < 50; ++i) {
        EXPECT_GE(reader.GetWindSpeed(), 10.0f);
        EXPECT_LE(reader.GetWindSpeed(), 29.9f);
        ExpectWeatherInRange(reader);
        std::this_thread::sleep_for(1ms);
    }
}

TEST(SerialReaderTest, AnUnsupportedInterfaceSetsNothing) {
    // -1 and 5 lie just outside the valid range 0 to 4.
    for (int index : {-1, 5, 1000}) {
        MessageBoxRecorder boxes;
        CSerialReader reader;
        // Start returns 1 here too and keeps the index, which it stores before checking the range.
        EXPECT_EQ(reader.Start(index, 19200, 2, 0, 8), 1);
        EXPECT_EQ(reader.GetInterface(), index);
        EXPECT_FALSE(reader.IsPortOpen());
        // With no thread to join, Stop returns early.
        reader.Stop();
        EXPECT_TRUE(WindIs(reader, {0, 0, 0}));
        EXPECT_EQ(reader.GetTemperature(), 0.0f);
        EXPECT_EQ(reader.GetPrecipitation(), 0);
        EXPECT_TRUE(boxes.Boxes().empty());
    }
}

// ------------------------------------------------------------------ station

class StationTest : public ::testing::Test {
protected:
    // Points COM1 at the target, which need not exist. Calling it again moves the link while the
    // reader runs; an attempt that falls between removal and creation fails and is repeated after
    // the reopen delay.
    void Alias(const std::string& target) {
        const std::filesystem::path dir = m_env.Path("config/Ostrel/dosdevices");
        std::filesystem::create_directories(dir);
        // create_symlink fails on an existing name. remove takes away the link itself, not the
        // device it points to.
        std::filesystem::remove(dir / "com1");
        std::filesystem::create_symlink(target, dir / "com1");
    }
    void StartOn(PtyMaster& master, std::uint8_t byteSize = 8) {
        Alias(master.SlavePath());
        m_reader.Start(0, 19200, 2, 0, byteSize);
        // The flag is set only once the port is both open and configured, so what a test writes
        // afterwards meets the final line settings.
        ASSERT_TRUE(WaitFor([&] { return m_reader.IsPortOpen(); }));
    }
    // The expected wind must differ from the current one; otherwise the wait ends at once and
    // proves nothing about this frame.
    void WriteAndWait(PtyMaster& master, const Bytes& frame, Wind wind) {
        master.Write(frame);
        ASSERT_TRUE(WaitFor([&] { return WindIs(m_reader, wind); }));
    }

    // Declared first and so destroyed last: the alias directory outlives the worker that looks up
    // its port there.
    test::TempEnv m_env;
    MessageBoxRecorder m_boxes;
    CSerialReader m_reader;  // declared last: stopped before the recorder goes
};

TEST_F(StationTest, ReadsFramesFromThePortAliasedAsCom1) {
    PtyMaster master;
    StartOn(master);
    WriteAndWait(master, kFrame10, kWind10);
    // The four other values are simulated before every read.
    ExpectWeatherInRange(m_reader);
    // A speed high byte of 1 counts 128 tenths, hence 12.8.
    WriteAndWait(master, {0x02, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x01, 0x03}, {12.8f, 0.0f, 1.0f});
    WriteAndWait(master, {0x02, 0xBF, 0x80, 0xE4, 0x85, 0x81, 0x8B, 0x03}, kWind10);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(StationTest, GathersAFrameSplitAcrossWrites) {
    PtyMaster master;
    StartOn(master);
    master.Write({0x02, 0x3F, 0x00});
    std::this_thread::sleep_for(20ms);
    master.Write({0x64});
    std::this_thread::sleep_for(20ms);
    // With the 3 + 1 bytes before, the first four bytes here complete the frame. The read takes
    // eight bytes at most, so the last two stay for the next read.
    master.Write({0x05, 0x01, 0x0B, 0x03, 0x02, 0x3F});  // and the start of the next
    ASSERT_TRUE(WaitFor([&] { return WindIs(m_reader, kWind10); }));
    // Only six bytes, completing the 0x02, 0x3F already sent: 0x0A is 10 tenths, 0x5A is 90.
    WriteAndWait(master, {0x00, 0x0A, 0x02, 0x00, 0x5A, 0x03}, {1.0f, 2.0f, 90.0f});
}

TEST_F(StationTest, DropsBlocksWithAWrongFirstOrLastByteSilently) {
    PtyMaster master;
    StartOn(master);
    WriteAndWait(master, kFrame10, kWind10);
    master.Write({0x01, 0x3F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x03});
    master.Write({0x02, 0x3F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x04});
    // 0x83 here and 0x82 in the next block would match if bit 7 were cleared, but the first and
    // last bytes are compared unmasked.
    master.Write({0x02, 0x3F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x83});
    master.Write({0x82, 0x3F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x03});
    // A wrong kind after them: its box marks that all four were read.
    master.Write({0x02, 0x40, 0x00, 0x64, 0x05, 0x01, 0x0B, 0x03});
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.Boxes().empty(); }));
    EXPECT_EQ(
        m_boxes.Boxes(),
        (std::vector<MessageBoxRequest>{{"Ungültige Daten", ApplicationName(), MbIcon::None}}));
    // Had one of the four blocks been decoded, the speed would be 12.9, from 1 << 7 | 1 = 129
    // tenths.
    EXPECT_TRUE(WindIs(m_reader, kWind10));
    // The stream stays in step.
    WriteAndWait(master, {0x02, 0x3F, 0x00, 0x01, 0x00, 0x00, 0x02, 0x03}, {0.1f, 0.0f, 2.0f});
}

TEST_F(StationTest, ReportsAFailedReadOnceAndReadsTheReturningStation) {
    // Short enough for many attempts within the 200 ms pause below; it has to be set before Start.
    m_reader.SetReopenDelay(10ms);
    auto master = std::make_unique<PtyMaster>();
    StartOn(*master);
    WriteAndWait(*master, kFrame10, kWind10);

    master->Close();  // the adapter is unplugged
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.Boxes().empty() && !m_reader.IsPortOpen(); }));
    // Many reopen attempts against the vanished device, and still one box.
    std::this_thread::sleep_for(200ms);
    // A failed reopening has a text of its own, \"SetCommState fehlgeschlagen\", but it stays
    // unshown while the outage already counts as reported.
    EXPECT_EQ(m_boxes.Boxes(), (std::vector<MessageBoxRequest>{
                                   {"Lesen fehlgeschlagen", ApplicationName(), MbIcon::None}}));

    master = std::make_unique<PtyMaster>();  // ... and plugged in again
    Alias(master->SlavePath());
    ASSERT_TRUE(WaitFor([&] { return m_reader.IsPortOpen(); }));
    // Reopening alone does not arm the next report; the bytes of this frame do.
    WriteAndWait(*master, {0x02, 0x3F, 0x00, 0x14, 0x01, 0x00, 0x2D, 0x03}, {2.0f, 1.0f, 45.0f});
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{"Lesen fehlgeschlagen"});

    // Data flowed again, so the next failure is reported again.
    master->Close();
    ASSERT_TRUE(WaitFor([&] { return m_boxes.Boxes().size() == 2; }));
    EXPECT_EQ(m_boxes.Texts(),
              (std::vector<std::string>{"Lesen fehlgeschlagen", "Lesen fehlgeschlagen"}));
}

TEST_F(StationTest, AMissingPortIsReportedOnceAndPickedUpWhenItAppears) {
    m_reader.SetReopenDelay(10ms);
    // A link to a name that does not exist, so every attempt to open the port fails.
    Alias(m_env.Path("no-such-device"));
    m_reader.Start(0, 19200, 2, 0, 8);
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.Boxes().empty(); }));
    // Without a port the four simulated values still change at every attempt.
    ASSERT_TRUE(WaitFor([&] { return m_reader.GetPrecipitation() != 0; }));
    ExpectWeatherInRange(m_reader);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_boxes.Boxes(), (std::vector<MessageBoxRequest>{{"SetCommState fehlgeschlagen",
                                                                ApplicationName(), MbIcon::None}}));
    // Only DecodeFrame sets the wind in station mode, so without frames it stays 0.
    EXPECT_TRUE(WindIs(m_reader, {0, 0, 0}));

    PtyMaster master;
    Alias(master.SlavePath());
    ASSERT_TRUE(WaitFor([&] { return m_reader.IsPortOpen(); }));
    WriteAndWait(master, kFrame10, kWind10);
    // The port's return shows no box; only failures do.
    EXPECT_EQ(m_boxes.Boxes().size(), 1u);
}

// Each outage is one station event, and the first data after it another;
// IsDelivering follows. Both ways a port can fail: unplugged while read,
// and missing (or not configurable) when opened.
TEST_F(StationTest, AnOutageAndItsEndAreOneEventEach) {
    using Event = CSerialReader::StationEvent;
    const struct {
        const char* name;
        bool missingAtStart;  // else unplugged after the first frame
        std::string reason;
    } cases[] = {
        {"unplugged", false, "Lesen fehlgeschlagen"},
        {"missing", true, "SetCommState fehlgeschlagen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A reader for each case starts with no events and no reported outage. The box recorder is
        // the fixture's and is therefore cleared at the end of the loop body.
        CSerialReader reader;
        reader.SetReopenDelay(10ms);
        auto master = std::make_unique<PtyMaster>();
        if (c.missingAtStart) {
            Alias(m_env.Path("no-such-device"));
            reader.Start(0, 19200, 2, 0, 8);
        } else {
            Alias(master->SlavePath());
            reader.Start(0, 19200, 2, 0, 8);
            ASSERT_TRUE(WaitFor([&] { return reader.IsPortOpen(); }));
            EXPECT_FALSE(reader.IsDelivering());  // nothing has come yet
            master->Write(kFrame10);
            ASSERT_TRUE(WaitFor([&] { return reader.IsDelivering(); }));
            // The first data after a start without failure ends no outage, so it makes no event.
            EXPECT_EQ(reader.TakeStationEvents(), std::vector<Event>{});
            master->Close();
        }
        // The worker clears its delivering flag and stores the event before it shows the box, so
        // both can be checked as soon as the box is recorded.
        ASSERT_TRUE(WaitFor([&] { return !m_boxes.Boxes().empty(); }));
        EXPECT_FALSE(reader.IsDelivering());
        std::this_thread::sleep_for(200ms);  // many attempts to reopen
        EXPECT_EQ(reader.TakeStationEvents(), (std::vector<Event>{{true, "COM1", c.reason}}));

        master = std::make_unique<PtyMaster>();  // plugged in (again)
        Alias(master->SlavePath());
        ASSERT_TRUE(WaitFor([&] { return reader.IsPortOpen(); }));
        master->Write(kFrame10);
        ASSERT_TRUE(WaitFor([&] { return reader.IsDelivering(); }));
        master->Write(kFrame10);
        ASSERT_TRUE(WaitFor([&] { return WindIs(reader, kWind10); }));
        EXPECT_EQ(reader.TakeStationEvents(), (std::vector<Event>{{false, "COM1", ""}}));
        // Taking the events empties the list, and further data without a new outage adds none.
        EXPECT_EQ(reader.TakeStationEvents(), std::vector<Event>{});
        reader.Stop();
        EXPECT_FALSE(reader.IsDelivering());
        m_boxes.Clear();
    }
}

TEST(SerialReaderTest, TheSimulationDeliversAndAnUnsupportedInterfaceDoesNot) {
    CSerialReader simulation;
    simulation.Start(4, 19200, 2, 0, 8);
    // The worker sets the flag itself after Start has returned, hence the wait. The unsupported
    // interface below starts no worker, so it can be checked at once.
    EXPECT_TRUE(WaitFor([&] { return simulation.IsDelivering(); }));
    CSerialReader none;
    none.Start(7, 19200, 2, 0, 8);
    EXPECT_FALSE(none.IsDelivering());
    EXPECT_TRUE(none.TakeStationEvents().empty());
}

TEST_F(StationTest, AByteSizeTheLineCannotTakeFailsTheStateSet) {
    PtyMaster master;
    Alias(master.SlavePath());
    // The device exists this time and only the byte size is wrong. Finding, opening and
    // configuring the port share one failure path, hence the same text as for a missing port.
    m_reader.Start(0, 19200, 2, 0, 9);
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.Boxes().empty(); }));
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{"SetCommState fehlgeschlagen"});
    EXPECT_FALSE(m_reader.IsPortOpen());
}

TEST_F(StationTest, SevenDataBitsAsTheSettingsDefault) {
    PtyMaster master;
    StartOn(master, 7);
    // Bit 7 of the data bytes makes no difference to the result, whether or not the line strips
    // it, because DecodeFrame clears it.
    WriteAndWait(master, {0x02, 0xBF, 0x80, 0xE4, 0x85, 0x81, 0x8B, 0x03}, kWind10);
}

TEST_F(StationTest, ComTwoToFourUseTheirOwnAliases) {
    PtyMaster master;
    const std::filesystem::path dir = m_env.Path("config/Ostrel/dosdevices");
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(master.SlavePath(), dir / "com3");
    // The port name is the index plus one, so index 2 looks for COM3; COM1 has no alias here.
    m_reader.Start(2, 19200, 2, 0, 8);
    ASSERT_TRUE(WaitFor([&] { return m_reader.IsPortOpen(); }));
    WriteAndWait(master, kFrame10, kWind10);
}

TEST_F(StationTest, StopEndsABlockedReadAndClosesThePort) {
    PtyMaster master;
    StartOn(master);
    // The read's time-out is 1000 + 8 * 2000000 ms, about 4.4 hours. Stop ends it by writing to
    // the eventfd the read also watches, and an interrupted read leaves the loop without a report.
    m_reader.Stop();  // the read would otherwise wait for hours
    EXPECT_FALSE(m_reader.IsPortOpen());
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

// A stop requested while the worker waits for its box on the UI thread: the
// real Qt handler, and the UI thread (this test) calling Stop.
TEST(SerialReaderStopTest, StopWhileABoxWaitsForTheUiThreadDoesNotDeadlock) {
    test::TempEnv env;
    std::filesystem::create_directories(env.Path("config/Ostrel/dosdevices"));
    // The link's target does not exist, so the worker's first attempt to open the port fails and
    // leads straight to a box.
    std::filesystem::create_symlink(env.Path("none"), env.Path("config/Ostrel/dosdevices/com1"));

    InstallQtMessageBoxHandler();
    // Takes the installed Qt handler out so that the wrapper below can call it and note when the
    // worker enters and leaves it.
    MessageBoxHandler qtHandler = SetMessageBoxHandler(nullptr);
    std::atomic<bool> entered{false};
    std::atomic<int> shown{0};
    SetMessageBoxHandler([&](const MessageBoxRequest& request) {
        // Set on the worker's thread before the Qt handler blocks it, hence the atomics.
        entered = true;
        const MbResult result = qtHandler(request);
        ++shown;
        return result;
    });
    // Closes the box as soon as it is up.
    QTimer closer;
    // Fires inside the box's own event loop, which runs while Stop delivers the pending call on
    // this thread.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    closer.start(10);

    {
        CSerialReader reader;
        reader.Start(0, 19200, 2, 0, 8);
        // WaitFor only sleeps and runs no Qt events, so the box cannot open before Stop is called.
        ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
        reader.Stop();
    }
    // Stop has joined the worker, so the count is final: the pending box was shown and closed, and
    // no other followed the stop request.
    EXPECT_EQ(shown.load(), 1);
    // The handler refers to this test's local variables and must be gone before they are.
    SetMessageBoxHandler(nullptr);
}

}  // namespace
}  // namespace ostrel
