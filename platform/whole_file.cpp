/*
 * Writes bytes to a temporary file in the target's folder, so that one rename within the same
 * folder can put it in place. Construction sweeps up dead writers' leftovers and opens the
 * temporary, Write fills it, and Commit moves it over the target. Discard, shared by the
 * destructor and the failure paths, takes it away. The optional signal cleanup keeps its state in
 * process-wide globals, since a handler is given no object.
 */
#include "platform/whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace ostrel {
namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::string FolderOf(const std::string& target) {
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// ".<name>.tmp-": the start of every temporary of target.
std::string TempPrefix(const std::string& target) {
    // Appended piece by piece: "." + string trips a false GCC 12 -Wrestrict.
    std::string prefix = ".";
    prefix += std::filesystem::path(target).filename().string();
    prefix += ".tmp-";
    return prefix;
}

// Removes the temporaries of target whose writing process is gone.
void RemoveStaleTemporaries(const std::string& target) {
    const std::string prefix = TempPrefix(target);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FolderOf(target), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        // After the prefix, "4711-abc123" gives pid 4711 with end on the '-'. Zero and negative
        // numbers are skipped, as kill would take them for process groups.
        if (pid <= 0 || end == nullptr || *end != '-') continue;
        // Signal 0 only tests whether the process exists. EPERM means it runs under another user,
        // so ESRCH alone counts as gone.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::filesystem::remove(entry.path(), ec);
    }
}

// The temporary file that a signal's handler removes; plain memory, as a
// handler may make only async-signal-safe calls.
char g_signalTempPath[4096];
volatile sig_atomic_t g_signalArmed = 0;

// Catchable signals whose default action ends the process.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                 SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                 SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                 SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

struct sigaction g_saved[_NSIG];

// A stack of its own for the handler, so that a stack overflow too cleans up.
alignas(16) char g_altStack[64 * 1024];

void RemoveTempAndReraise(int signal) {
    if (g_signalArmed) ::unlink(g_signalTempPath);
    // SA_RESETHAND restored the default and SA_NODEFER lets it through now.
    ::raise(signal);
}

template <class Visit>
void ForEachFatalSignal(Visit visit) {
    for (int sig : kFatalSignals) visit(sig);
    // SIGRTMIN and SIGRTMAX are not compile-time constants in glibc, so these signals cannot stand
    // in the table.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) visit(sig);
}

void ArmSignals(const std::string& path) {
    std::memcpy(g_signalTempPath, path.c_str(), path.size() + 1);
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = RemoveTempAndReraise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    // Set once the path is complete and before any handler is installed; DisarmSignals goes the
    // other way and restores the handlers first.
    g_signalArmed = 1;
    ForEachFatalSignal([&](int sig) { ::sigaction(sig, &action, &g_saved[sig]); });
}

void DisarmSignals() {
    ForEachFatalSignal([](int sig) { ::sigaction(sig, &g_saved[sig], nullptr); });
    g_signalArmed = 0;
    g_signalTempPath[0] = '\0';
}

}  // namespace

mode_t NewFileMode() {
    // The umask can only be read by setting it, so it is put back at once. A umask of 022 gives
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

CWholeFileWriter::CWholeFileWriter(std::string target, mode_t mode) : m_target(std::move(target)) {
    RemoveStaleTemporaries(m_target);
    std::string pattern =
        (std::filesystem::path(FolderOf(m_target)) / TempPrefix(m_target)).string();
    pattern += std::to_string(::getpid());
    pattern += "-XXXXXX";
    if (pattern.size() >= sizeof g_signalTempPath) ThrowErrno(ENAMETOOLONG, m_target);
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
    if (m_fd < 0) ThrowErrno(errno, m_target);
    m_tempPath = pattern;
    // Unlike open, fchmod ignores the umask. On failure Discard is called here because a
    // constructor that throws gets no destructor call, and errno is saved first as close and
    // unlink may change it.
    if ((mode & 07777) != 0600 && ::fchmod(m_fd, mode) != 0) {
        const int error = errno;
        Discard();
        ThrowErrno(error, m_target);
    }
}

CWholeFileWriter::~CWholeFileWriter() {
    Discard();
}

void CWholeFileWriter::Discard() noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    // Removed before the handlers are disarmed, so that a signal in between still finds them in
    // place.
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
    if (m_signals) DisarmSignals();
    m_signals = false;
}

void CWholeFileWriter::RemoveOnSignals() {
    // Arming twice would save our own handler as the original one and lose the caller's.
    if (m_signals || m_tempPath.empty()) return;
    ArmSignals(m_tempPath);
    m_signals = true;
}

void CWholeFileWriter::Write(std::string_view bytes) {
    if (m_fd < 0) ThrowErrno(EBADF, m_target);
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done. After a throw the
    // temporary may hold part of the bytes; the writer should then be destroyed, not committed.
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno, m_target);
        }
        done += static_cast<std::size_t>(n);
    }
}

void CWholeFileWriter::Commit() {
    if (m_fd < 0) ThrowErrno(EBADF, m_target);
    int error = 0;
    // The data must be on disk before the rename, or a crash could leave the new name on an
    // incomplete file. The descriptor is closed even if fsync failed, and the first error is the
    // one reported.
    if (::fsync(m_fd) != 0) error = errno;
    if (::close(m_fd) != 0 && error == 0) error = errno;
    m_fd = -1;
    if (error == 0 && std::rename(m_tempPath.c_str(), m_target.c_str()) != 0) error = errno;
    if (error != 0) {
        Discard();
        ThrowErrno(error, m_target);
    }
    m_tempPath.clear();
    if (m_signals) DisarmSignals();
    m_signals = false;
    // Makes the rename itself durable. A folder that cannot be synced (some
    // file systems refuse it) leaves the file in place all the same.
    const int folder = ::open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

bool WriteFileWhole(const std::string& path, std::string_view bytes, mode_t mode,
                    std::error_code& error) {
    try {
        // Declared inside the try, so that on failure its destructor has removed the temporary
        // before the error is returned.
        CWholeFileWriter writer(path, mode);
        writer.Write(bytes);
        writer.Commit();
        error.clear();
        return true;
    } catch (const std::system_error& e) {
        error = e.code();
        return false;
    }
}

}  // namespace ostrel
