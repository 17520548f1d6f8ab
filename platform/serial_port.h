// Serial ports for the station reader.
//
// ResolveComPort turns a port name "COM1".."COM4" into the device it stands
// for: the per-user alias ${XDG_CONFIG_HOME:-~/.config}/Ostrel/dosdevices/comN
// when that symlink exists (a USB adapter, or a pseudo-terminal in tests),
// otherwise /dev/ttyS0../dev/ttyS3. The alias is looked up on every call, so a
// changed link takes effect at the next open.
//
// SerialPort owns one file descriptor of a terminal device opened read-only
// for exclusive use. Configure puts the line into raw mode with the given
// speed, byte size, parity and stop bits, parity checking on and no hardware
// or modem-line flow control. Read gathers a fixed number of bytes with a
// time-out; it waits with poll() on the port and on an optional wake-up
// descriptor, so another thread can end a blocked read at once.
//
// Not thread-safe: one thread uses a port; only the wake-up descriptor is
// touched from elsewhere.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The device path of "COM1".."COM4" (case-insensitive); nullopt for any other name.
std::optional<std::string> ResolveComPort(std::string_view portName);

// Line settings with the codes of the Windows DCB fields.
struct SerialLineSettings {
    int baudRate = 19200;       // bit/s, one of the standard speeds
    std::uint8_t byteSize = 8;  // 5..8 data bits
    std::uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
};

// Turns tio into raw mode with the given settings: size, parity and stop
// bits, CREAD and CLOCAL, no CRTSCTS, no software flow control, INPCK, and
// reads that never wait in the driver (VMIN = VTIME = 0). False, with tio
// unchanged, when the settings are not representable.
bool MakeLineTermios(const SerialLineSettings& settings, termios& tio);

class SerialPort {
public:
    enum class ReadStatus {
        Complete,     // all requested bytes came
        TimedOut,     // the time-out passed first; count says how many came
        Interrupted,  // the wake-up descriptor became readable
        Failed,       // the device reported an error or hung up
    };
    struct ReadResult {
        ReadStatus status;
        std::size_t count;
    };

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens device read-only and non-blocking, without making it the
    // controlling terminal, and asks for exclusive use. False on failure
    // (errno tells why).
    bool Open(const std::string& device);
    // Applies the settings in raw mode; false when the device is no terminal
    // or the settings are not representable (byte size outside 5..8, an
    // unknown speed, parity or stop-bit code).
    bool Configure(const SerialLineSettings& settings);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();
    int NativeHandle() const { return m_fd; }

    // Reads until size bytes have come into buffer, timeout has passed, wakeFd
    // (if not -1) is readable, or the device fails.
    ReadResult Read(std::uint8_t* buffer, std::size_t size, std::chrono::milliseconds timeout,
                    int wakeFd = -1);

private:
    int m_fd = -1;
};

}  // namespace ostrel
