#include "platform/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "platform/whole_file.h"

namespace ostrel {
namespace {

std::string SystemText(const std::string& step, int error) {
    return step + ": " + std::strerror(error);
}

// The process id at the start of the file, 0 when there is none or it names
// no running process (a holder that has just taken the lock may not have
// replaced its dead predecessor's id yet).
pid_t ReadPid(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text, text + n, pid);
    if (error != std::errc() || end == text || pid <= 0) return 0;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return 0;
    return pid;
}

bool WritePid(int fd) {
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0) return false;
    return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

CInstanceLock::CInstanceLock(std::string path) : m_path(std::move(path)) {
    const std::size_t slash = m_path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !CreatePrivateFolders(m_path.substr(0, slash))) {
        m_error = SystemText("mkdir " + m_path.substr(0, slash), errno);
        return;
    }
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = SystemText("open " + m_path, errno);
        return;
    }
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            m_state = State::HeldByOther;
            m_otherPid = ReadPid(fd);
        } else {
            m_error = SystemText("flock " + m_path, error);
        }
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_state = State::Owned;
    // The id only helps the message of a second process; the lock holds
    // without it.
    WritePid(m_fd);
}

CInstanceLock::~CInstanceLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing frees the lock
}

}  // namespace ostrel
