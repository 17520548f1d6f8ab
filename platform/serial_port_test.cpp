/*
 * Tests port name lookup, the termios built from line settings, and reading through a
 * pseudo-terminal. The lookup tests place symlinks in a temporary configuration folder and compare
 * the returned path, without opening a device. The line settings are checked mainly on a plain
 * termios structure, because a pseudo-terminal does not keep all of them. The read tests share a
 * fixture that opens and configures the slave side, while the test or a second thread acts on the
 * master side.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/pty_master.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

using test::PtyMaster;

// Removes an existing link of that name first, because create_symlink fails when the path is
// taken. The target need not exist.
void MakeAlias(const test::TempEnv& env, const std::string& name, const std::string& target) {
    const std::filesystem::path dir = env.Path("config/Ostrel/dosdevices");
    std::filesystem::create_directories(dir);
    std::filesystem::remove(dir / name);
    std::filesystem::create_symlink(target, dir / name);
}

TEST(ResolveComPortTest, DefaultsToTheStandardDevices) {
    test::TempEnv env;
    EXPECT_EQ(ResolveComPort("COM1"), "/dev/ttyS0");
    EXPECT_EQ(ResolveComPort("COM2"), "/dev/ttyS1");
    EXPECT_EQ(ResolveComPort("COM3"), "/dev/ttyS2");
    EXPECT_EQ(ResolveComPort("com4"), "/dev/ttyS3");
}

// Needs no temporary environment: a refused name returns before the configuration folder is looked
// up. COM10 fails on its length, COM0 and COM5 on the digit, LPT1 on the letters.
TEST(ResolveComPortTest, RefusesOtherNames) {
    for (const char* name : {"COM0", "COM5", "COM10", "LPT1", "", "COM"}) {
        EXPECT_EQ(ResolveComPort(name), std::nullopt) << name;
    }
}

TEST(ResolveComPortTest, UsesThePerUserAliasEvenWhenItDangles) {
    test::TempEnv env;
    MakeAlias(env, "com2", "/dev/does-not-exist");
    EXPECT_EQ(ResolveComPort("COM2"), env.Path("config/Ostrel/dosdevices/com2"));
    // An alias affects only its own port: com2 exists here, yet COM1 still gets the standard
    // device.
    EXPECT_EQ(ResolveComPort("COM1"), "/dev/ttyS0");
}

TEST(ResolveComPortTest, FallsBackToHomeConfigWithoutXdgConfigHome) {
    test::TempEnv env;
    // Must follow the construction of env, so that the lookup falls back to .config under the home
    // folder. MakeAlias does not fit here, as it writes to config without the dot.
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(env.Path(".config/Ostrel/dosdevices"));
    std::filesystem::create_symlink("/dev/null", env.Path(".config/Ostrel/dosdevices/com3"));
    EXPECT_EQ(ResolveComPort("COM3"), env.Path(".config/Ostrel/dosdevices/com3"));
}

TEST(SerialPortTest, OpenFailsForAMissingDevice) {
    SerialPort port;
    EXPECT_FALSE(port.Open("/dev/does-not-exist"));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Configure({}));
}

// /dev/null opens, since Open ignores a refused exclusive-use request, but tcgetattr fails on it
// because it is no terminal.
TEST(SerialPortTest, ConfigureFailsOnANonTerminal) {
    SerialPort port;
    ASSERT_TRUE(port.Open("/dev/null"));
    EXPECT_FALSE(port.Configure({}));
}

// One row of the table below. The last three fields are compared only when accepted is true;
// rejected rows fill them with zeros.
struct LineCase {
    SerialLineSettings settings;
    bool accepted;
    tcflag_t size;
    tcflag_t parityBits;
    bool twoStop;
};

class LineTermiosTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTermiosTest, BuildsRawModeWithTheLineSettings) {
    const LineCase& c = GetParam();
    termios tio{};
    // Starts from flags the function has to clear, so a flag that is merely left alone shows up as
    // a failure.
    tio.c_lflag = ICANON | ECHO | ISIG;
    tio.c_iflag = ICRNL | IXON;
    tio.c_cflag = CRTSCTS | CS8;
    const termios before = tio;
    ASSERT_EQ(MakeLineTermios(c.settings, tio), c.accepted);
    if (!c.accepted) {
        // Rejected settings must leave the structure byte for byte as it was.
        EXPECT_EQ(std::memcmp(&tio, &before, sizeof tio), 0);
        return;
    }
    EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStop);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(tio.c_iflag & INPCK, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // The speed is fixed here and not taken from the case, so every accepted row has to use 19200.
    EXPECT_EQ(cfgetispeed(&tio), speed_t(B19200));
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B19200));
}

// The settings are listed as speed, byte size, parity, stop bits. For example {19200, 5, 2, 1}
// means five data bits, even parity and one and a half stop bits, and expects CS5, PARENB and
// CSTOPB.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineTermiosTest,
    ::testing::Values(LineCase{{19200, 8, 0, 2}, true, CS8, 0, true},
                      LineCase{{19200, 7, 0, 0}, true, CS7, 0, false},
                      LineCase{{19200, 6, 1, 0}, true, CS6, PARENB | PARODD, false},
                      LineCase{{19200, 5, 2, 1}, true, CS5, PARENB, true},
                      LineCase{{19200, 8, 3, 0}, true, CS8, PARENB | PARODD | CMSPAR, false},
                      LineCase{{19200, 8, 4, 0}, true, CS8, PARENB | CMSPAR, false},
                      LineCase{{19200, 4, 0, 2}, false, 0, 0, false},
                      LineCase{{19200, 9, 0, 2}, false, 0, 0, false},
                      LineCase{{19200, 0, 0, 2}, false, 0, 0, false},
                      LineCase{{19200, 8, 5, 2}, false, 0, 0, false},
                      LineCase{{19200, 8, 0, 3}, false, 0, 0, false},
                      LineCase{{12345, 8, 0, 2}, false, 0, 0, false}));

// A pseudo-terminal keeps the line in eight bits without parity whatever it
// is told, so on a real device only the rest can be seen.
TEST(SerialPortTest, ConfiguresARealTerminalDevice) {
    PtyMaster master;
    SerialPort port;
    ASSERT_TRUE(port.Open(master.SlavePath()));
    ASSERT_TRUE(port.Configure({19200, 7, 0, 2}));
    termios tio{};
    ASSERT_EQ(tcgetattr(port.NativeHandle(), &tio), 0);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(tio.c_iflag & INPCK, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(cfgetispeed(&tio), speed_t(B19200));
    // Nine data bits are refused before tcsetattr is reached, even on a port that was configured
    // successfully before.
    EXPECT_FALSE(port.Configure({19200, 9, 0, 2}));
}

class SerialPortReadTest : public ::testing::Test {
protected:
    // Raw mode matters to these tests: a line in canonical mode would hold bytes back until a line
    // end, and with ISIG a byte such as 0x03 could be taken as the interrupt character.
    void SetUp() override {
        ASSERT_TRUE(m_port.Open(m_master.SlavePath()));
        ASSERT_TRUE(m_port.Configure({19200, 8, 0, 2}));
    }
    // Declared before the port, so it is destroyed after it and the slave side closes first.
    PtyMaster m_master;
    SerialPort m_port;
    std::array<std::uint8_t, 8> m_buffer{};
};

TEST_F(SerialPortReadTest, GathersBytesSplitAcrossWrites) {
    // The pauses make it likely that Read sees three pieces, its count going from 3 to 5 to 8. It
    // should return at the eighth byte, long before the 30 seconds are over.
    std::thread writer([this] {
        m_master.Write({0x02, 0x3F, 0x00});
        std::this_thread::sleep_for(50ms);
        m_master.Write({0x64, 0x05});
        std::this_thread::sleep_for(50ms);
        m_master.Write({0x01, 0x0B, 0x03});
    });
    const auto result = m_port.Read(m_buffer.data(), m_buffer.size(), 30s);
    writer.join();
    EXPECT_EQ(result.status, SerialPort::ReadStatus::Complete);
    EXPECT_EQ(result.count, 8u);
    EXPECT_EQ(m_buffer,
              (std::array<std::uint8_t, 8>{0x02, 0x3F, 0x00, 0x64, 0x05, 0x01, 0x0B, 0x03}));
}

TEST_F(SerialPortReadTest, ReadsEightBytesAtATimeFromALongerStream) {
    m_master.Write({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    auto result = m_port.Read(m_buffer.data(), m_buffer.size(), 30s);
    EXPECT_EQ(result.status, SerialPort::ReadStatus::Complete);
    EXPECT_EQ(m_buffer, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The first Read asked for no more than eight bytes, so 9 and 10 stayed queued in the
    // terminal. This one collects them, then times out while waiting for six more.
    result = m_port.Read(m_buffer.data(), m_buffer.size(), 100ms);
    EXPECT_EQ(result.status, SerialPort::ReadStatus::TimedOut);
    EXPECT_EQ(result.count, 2u);
    EXPECT_EQ(m_buffer[0], 9);
    EXPECT_EQ(m_buffer[1], 10);
}

TEST_F(SerialPortReadTest, AWakeUpEndsABlockedRead) {
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    std::thread waker([wake] {
        std::this_thread::sleep_for(50ms);
        // An eventfd takes a write of exactly eight bytes, and a counter above zero makes it
        // readable.
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(wake, &one, sizeof one), ssize_t(sizeof one));
    });
    // Five hours are 18,000,000 ms, which Read would poll in slices of 60,000 ms; only the wake-up
    // can end this soon.
    const auto result = m_port.Read(m_buffer.data(), m_buffer.size(), std::chrono::hours(5), wake);
    // Join before closing, so that the thread cannot write to a closed descriptor.
    waker.join();
    ::close(wake);
    EXPECT_EQ(result.status, SerialPort::ReadStatus::Interrupted);
}

TEST_F(SerialPortReadTest, AHangUpFailsTheRead) {
    m_master.Close();
    // Whether poll() shows the hang-up as input that reads as zero bytes or as POLLHUP alone, Read
    // returns Failed without using up its time-out.
    const auto result = m_port.Read(m_buffer.data(), m_buffer.size(), 30s);
    EXPECT_EQ(result.status, SerialPort::ReadStatus::Failed);
}

}  // namespace
}  // namespace ostrel
