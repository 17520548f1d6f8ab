#include "tools/export/export_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ostrel {
namespace {

constexpr std::size_t kBlock = 1 << 16;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporary file to remove when a signal ends the program; a plain
// array, as the handler may only make async-signal-safe calls.
char g_tempPath[4096];

void RemoveTempAndReraise(int signal) {
    if (g_tempPath[0] != '\0') unlink(g_tempPath);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

ExportOutput::ExportOutput() : m_fd(STDOUT_FILENO) {
    m_buffer.reserve(2 * kBlock);
}

ExportOutput::ExportOutput(const std::string& path) : m_fd(-1), m_path(path) {
    m_buffer.reserve(2 * kBlock);
    const std::filesystem::path target(path);
    // Appended piece by piece: "." + string trips a false GCC 12 -Wrestrict.
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    std::filesystem::path temp = target.parent_path() / name;
    std::string pattern = temp.string();
    if (pattern.size() >= sizeof g_tempPath) {
        errno = ENAMETOOLONG;
        ThrowErrno(path);
    }
    std::memcpy(g_tempPath, pattern.c_str(), pattern.size() + 1);
    for (int sig : kSignals) std::signal(sig, RemoveTempAndReraise);
    m_fd = mkstemp(g_tempPath);
    if (m_fd < 0) {
        const int error = errno;
        g_tempPath[0] = '\0';
        errno = error;
        ThrowErrno(path);
    }
    m_tempPath = g_tempPath;
    fchmod(m_fd, NewFileMode());
}

ExportOutput::~ExportOutput() {
    if (m_tempPath.empty()) return;
    close(m_fd);
    unlink(m_tempPath.c_str());
    g_tempPath[0] = '\0';
    for (int sig : kSignals) std::signal(sig, SIG_DFL);
}

void ExportOutput::Write() {
    if (m_buffer.size() >= kBlock) WriteAll();
}

void ExportOutput::WriteAll() {
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(m_path.empty() ? "Standardausgabe" : m_path);
        }
        done += static_cast<std::size_t>(n);
    }
    m_buffer.clear();
}

void ExportOutput::Commit() {
    WriteAll();
    if (m_tempPath.empty()) return;
    if (fsync(m_fd) != 0 || close(m_fd) != 0) {
        const int error = errno;
        m_fd = -1;
        errno = error;
        ThrowErrno(m_path);
    }
    m_fd = -1;
    if (std::rename(m_tempPath.c_str(), m_path.c_str()) != 0) ThrowErrno(m_path);
    m_tempPath.clear();
    g_tempPath[0] = '\0';
    for (int sig : kSignals) std::signal(sig, SIG_DFL);
}

}  // namespace ostrel
