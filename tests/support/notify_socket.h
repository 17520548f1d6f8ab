// NotifySocket: the service manager's end of sd_notify for tests. It opens a
// Unix datagram socket at a path (in a test's own folder) and points
// NOTIFY_SOCKET at it while it lives; Next returns the next message a
// process sent ("READY=1", "WATCHDOG=1", ...). Header-only; one thread.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/scoped_env.h"

namespace ostrel::test {

class NotifySocket {
public:
    explicit NotifySocket(const std::string& path)
        : m_fd(Open(path)), m_env("NOTIFY_SOCKET", path) {}
    ~NotifySocket() { ::close(m_fd); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // The next message, waiting at most timeoutMs for it; nullopt when none
    // came.
    std::optional<std::string> Next(int timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        char buf[4096];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n < 0) return std::nullopt;
        return std::string(buf, static_cast<std::size_t>(n));
    }
    int Fd() const { return m_fd; }

private:
    static int Open(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) throw std::runtime_error("path too long");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("socket failed");
        ::unlink(path.c_str());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            throw std::runtime_error("bind " + path + " failed");
        }
        return fd;
    }

    int m_fd;
    ScopedEnv m_env;
};

}  // namespace ostrel::test
