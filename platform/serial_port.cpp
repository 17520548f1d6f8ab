/*
 * Maps a DOS-style port name to a device path, opens the device and reads bytes from it under a
 * deadline. Callers go from ResolveComPort to Open, Configure and Read; the last two fail on a
 * closed port. Configure fetches the current termios, lets MakeLineTermios derive the raw-mode
 * version and writes that back. Read relies on the descriptor being non-blocking and on VMIN and
 * VTIME being zero, so that the waiting happens in poll(), where a wake-up descriptor can end it.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/user_folders.h"

namespace ostrel {
namespace {

// On Linux the B constants are codes, not bit rates, so each speed needs its own entry. A speed
// without one gives nullopt, which MakeLineTermios turns into false.
std::optional<speed_t> SpeedCode(int baudRate) {
    switch (baudRate) {
        case 110:
            return B110;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 500000:
            return B500000;
        case 576000:
            return B576000;
        case 921600:
            return B921600;
        case 1000000:
            return B1000000;
        default:
            return std::nullopt;
    }
}

std::optional<tcflag_t> SizeFlag(std::uint8_t byteSize) {
    switch (byteSize) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        case 8:
            return CS8;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> ResolveComPort(std::string_view portName) {
    if (portName.size() != 4) return std::nullopt;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    if (upper(portName[0]) != 'C' || upper(portName[1]) != 'O' || upper(portName[2]) != 'M')
        return std::nullopt;
    const char digit = portName[3];
    if (digit < '1' || digit > '4') return std::nullopt;

    // The alias counts as soon as the link exists, even when its target is
    // gone (an unplugged adapter): opening it then fails rather than
    // silently reaching some other port.
    const std::string alias = ProgramConfigFolder() + "/dosdevices/com" + digit;
    // lstat examines the link itself and does not follow it, so a dangling link still succeeds
    // here.
    struct stat st {};
    if (lstat(alias.c_str(), &st) == 0) return alias;
    // COM numbers start at 1 and ttyS numbers at 0: for "COM4" the digit '4' becomes '3', giving
    // /dev/ttyS3.
    return std::string("/dev/ttyS") + char(digit - 1);
}

SerialPort::~SerialPort() {
    Close();
}

bool SerialPort::Open(const std::string& device) {
    // Gives up the old descriptor first, so reopening leaks nothing; after a failed Open the port
    // is closed even if it was open before.
    Close();
    // O_NONBLOCK also keeps open() from waiting for a carrier, since CLOCAL is set only later, in
    // Configure.
    const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Exclusive use, as far as the device allows it.
    (void)::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    return true;
}

bool MakeLineTermios(const SerialLineSettings& settings, termios& tio) {
    const auto speed = SpeedCode(settings.baudRate);
    const auto size = SizeFlag(settings.byteSize);
    if (!speed || !size || settings.parity > 4 || settings.stopBits > 2) return false;

    // Work on a copy, so that a failure below leaves the caller's tio untouched.
    termios raw = tio;
    ::cfmakeraw(&raw);
    // cfmakeraw has just set CS8, and the size flags share bits: without clearing CSIZE, CS7 or-ed
    // onto CS8 would still be CS8.
    raw.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    raw.c_cflag |= *size | CREAD | CLOCAL;
    switch (settings.parity) {
        case 1:
            raw.c_cflag |= PARENB | PARODD;
            break;
        case 2:
            raw.c_cflag |= PARENB;
            break;
        case 3:
            // CMSPAR makes the parity bit constant: with PARODD it is a mark (1), without it a
            // space (0).
            raw.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case 4:
            raw.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    // With five data bits a UART sends one and a half stop bits for CSTOPB.
    if (settings.stopBits != 0) raw.c_cflag |= CSTOPB;
    // With PARMRK cleared by cfmakeraw, a byte with a parity error is read as 0, unless IGNPAR was
    // already set and drops it.
    raw.c_iflag |= INPCK;
    raw.c_iflag &= ~(IXON | IXOFF | IXANY);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::cfsetispeed(&raw, *speed) != 0 || ::cfsetospeed(&raw, *speed) != 0) return false;
    tio = raw;
    return true;
}

bool SerialPort::Configure(const SerialLineSettings& settings) {
    if (m_fd < 0) return false;
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) return false;
    if (!MakeLineTermios(settings, tio)) return false;
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) return false;

    // DTR and RTS off; devices without modem lines (pseudo-terminals) refuse
    // this, which is harmless.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(m_fd, TIOCMBIC, &lines);
    return true;
}

void SerialPort::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

SerialPort::ReadResult SerialPort::Read(std::uint8_t* buffer, std::size_t size,
                                        std::chrono::milliseconds timeout, int wakeFd) {
    using Clock = std::chrono::steady_clock;
    std::size_t count = 0;
    if (m_fd < 0) return {ReadStatus::Failed, 0};
    const auto deadline = Clock::now() + timeout;
    while (count < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Tested before polling, so a zero time-out returns TimedOut even if bytes are waiting. A
        // remainder below one millisecond is cut to 0 and counts as expired.
        if (left.count() <= 0) return {ReadStatus::TimedOut, count};
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // poll() takes an int of milliseconds; long waits are cut into slices of at most a minute.
        const int slice = left.count() > 60000 ? 60000 : int(left.count());
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, slice);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return {ReadStatus::Failed, count};
        }
        // The wake-up wins over waiting input. It is not consumed here, so the caller must drain
        // wakeFd or the next Read is interrupted too.
        if (wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) return {ReadStatus::Interrupted, count};
        // Only a slice has ended; the top of the loop decides whether the whole time-out has.
        if (ready == 0) continue;
        if ((fds[0].revents & POLLIN) != 0) {
            const ssize_t got = ::read(m_fd, buffer + count, size - count);
            if (got > 0) {
                count += std::size_t(got);
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            return {ReadStatus::Failed, count};  // end of file: the line hung up
        }
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return {ReadStatus::Failed, count};
    }
    return {ReadStatus::Complete, count};
}

}  // namespace ostrel
