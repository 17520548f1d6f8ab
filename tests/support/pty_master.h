// PtyMaster: the station's side of a pseudo-terminal pair for serial-line
// tests; the slave (SlavePath) stands in for the port. Opening a pair that
// the system refuses ends the test program. Owns the master descriptor and
// closes it on Close or destruction; one thread at a time.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace ostrel::test {

class PtyMaster {
public:
    PtyMaster() {
        m_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0 || grantpt(m_fd) != 0 || unlockpt(m_fd) != 0) std::abort();
        m_slave = ptsname(m_fd);
    }
    ~PtyMaster() { Close(); }
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;

    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    // Sends bytes to the port as the station would; all of them or the test fails.
    void Write(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    const std::string& SlavePath() const { return m_slave; }

private:
    int m_fd = -1;
    std::string m_slave;
};

}  // namespace ostrel::test
