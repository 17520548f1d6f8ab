// SIGTERM and SIGINT into the event loop: in this process with the real
// loop, and with real signals to a real child program (the first ends it in
// order, a second during a hung orderly end ends it at once).
#include "platform/qt_termination_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/event_loop_wait.h"

extern char** environ;

namespace ostrel {
namespace {

constexpr int kWaitMs = 30000;

// tests/support/termination_signals_child.cpp, started with one argument;
// its stdout is read line by line.
class Child {
public:
    explicit Child(const char* mode) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        char* argv[] = {const_cast<char*>(OSTREL_TERMINATION_CHILD), const_cast<char*>(mode),
                        nullptr};
        const int error = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = out[0];
        if (error != 0) throw std::runtime_error("posix_spawn failed");
    }
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        ::close(m_out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Signal(int signal) { ASSERT_EQ(::kill(m_pid, signal), 0); }
    // The next line of output, without its "\n"; nullopt at its end or when
    // none came in time.
    std::optional<std::string> Line() {
        while (true) {
            const std::size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) != 1) return std::nullopt;
            char buf[256];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            m_buffer.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The wait status once the child has ended.
    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

TEST(TerminationSignals, TheFirstSignalEndsTheChildInOrder) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Child child("quick");
        ASSERT_EQ(child.Line(), "ready");
        child.Signal(signal);
        EXPECT_EQ(child.Line(), "orderly " + std::to_string(signal));
        EXPECT_EQ(child.Line(), "ended");
        const int status = child.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(TerminationSignals, ASecondSignalDuringTheOrderlyEndEndsTheChildAtOnce) {
    const struct {
        int first;
        int second;
    } cases[] = {{SIGTERM, SIGTERM}, {SIGTERM, SIGINT}, {SIGINT, SIGINT}, {SIGINT, SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        Child child("hang");
        ASSERT_EQ(child.Line(), "ready");
        child.Signal(c.first);
        ASSERT_EQ(child.Line(), "orderly " + std::to_string(c.first));
        child.Signal(c.second);
        const int status = child.Wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.second);
        // It wrote nothing more: its loop did not end.
        EXPECT_EQ(child.Line(), std::nullopt);
    }
}

TEST(TerminationSignals, InThisProcessTheSignalArrivesThroughTheEventLoop) {
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    {
        CTerminationSignals termination;
        EXPECT_THROW(CTerminationSignals(), std::logic_error);
        std::vector<int> requested;
        QObject::connect(&termination, &CTerminationSignals::Requested,
                         [&](int signal) { requested.push_back(signal); });
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        // Not in the handler: only once the loop turns.
        EXPECT_TRUE(requested.empty());
        ASSERT_TRUE(test::WaitUntil([&] { return !requested.empty(); }));
        QTest::qWait(20);
        EXPECT_EQ(requested, std::vector<int>{SIGTERM});
    }
    // The handler before it is back.
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // And a new object starts afresh.
    CTerminationSignals again;
    bool requested = false;
    QObject::connect(&again, &CTerminationSignals::Requested, [&] { requested = true; });
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    EXPECT_TRUE(test::WaitUntil([&] { return requested; }));
}

}  // namespace
}  // namespace ostrel
