// One process at a time: the lock between two real processes (fork), freed
// by a normal release and by SIGKILL, and a lock file that cannot be made.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

// A child process that takes the lock and then does what the parent says,
// one byte at a time over a pipe: 'r' releases the lock, 'q' ends the child.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int toChild[2];
        int toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            RunChild(path, toChild[0], toParent[1]);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        m_toChild = toChild[1];
        m_fromChild = toParent[0];
    }
    ~LockHolder() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Reap();
        }
        if (m_toChild >= 0) ::close(m_toChild);
        if (m_fromChild >= 0) ::close(m_fromChild);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    pid_t Pid() const { return m_pid; }
    // The child's answer to the last step: 'o' owned, 'h' held by another,
    // 'r' released; 0 when the child has gone.
    char Answer() {
        char c = 0;
        return ::read(m_fromChild, &c, 1) == 1 ? c : 0;
    }
    void Tell(char c) { ASSERT_EQ(::write(m_toChild, &c, 1), 1); }
    // Waits for the child's end; its wait status.
    int Reap() {
        int status = 0;
        if (m_pid > 0) ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

private:
    [[noreturn]] static void RunChild(const std::string& path, int in, int out) {
        auto* lock = new CInstanceLock(path);
        char answer = lock->IsOwned() ? 'o' : 'h';
        (void)!::write(out, &answer, 1);
        char order = 0;
        while (::read(in, &order, 1) == 1) {
            if (order == 'r') {
                delete lock;
                lock = nullptr;
                answer = 'r';
                (void)!::write(out, &answer, 1);
            } else if (order == 'q') {
                break;
            }
        }
        ::_exit(0);
    }

    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
};

TEST(InstanceLock, ASecondProcessFindsTheLockHeldAndTheHoldersId) {
    test::TempEnv env;
    // The folder does not exist yet: the lock makes it.
    const std::string path = env.Path("config/Ostrel/halvane.lock");
    LockHolder first(path);
    ASSERT_GT(first.Pid(), 0);
    ASSERT_EQ(first.Answer(), 'o');
    struct stat st {};
    ASSERT_EQ(::stat(env.Path("config/Ostrel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CInstanceLock second(path);
    EXPECT_EQ(second.GetState(), CInstanceLock::State::HeldByOther);
    EXPECT_EQ(second.OtherPid(), first.Pid());
    EXPECT_FALSE(second.IsOwned());

    // A third process is refused as well.
    LockHolder third(path);
    EXPECT_EQ(third.Answer(), 'h');
}

TEST(InstanceLock, ReleasedByTheHolderTheLockIsFreeAgain) {
    test::TempEnv env;
    const std::string path = env.Path("halvane.lock");
    LockHolder first(path);
    ASSERT_EQ(first.Answer(), 'o');
    first.Tell('r');
    ASSERT_EQ(first.Answer(), 'r');
    // The first process still runs; only its lock is gone.
    EXPECT_EQ(::kill(first.Pid(), 0), 0);
    CInstanceLock second(path);
    EXPECT_EQ(second.GetState(), CInstanceLock::State::Owned);

    // Now the first would be refused.
    LockHolder again(path);
    EXPECT_EQ(again.Answer(), 'h');
}

TEST(InstanceLock, AHolderKilledWithSigkillLeavesTheLockFree) {
    test::TempEnv env;
    const std::string path = env.Path("halvane.lock");
    LockHolder first(path);
    ASSERT_EQ(first.Answer(), 'o');
    ASSERT_EQ(CInstanceLock(path).GetState(), CInstanceLock::State::HeldByOther);

    ASSERT_EQ(::kill(first.Pid(), SIGKILL), 0);
    const int status = first.Reap();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    // The dead holder's id is still in the file, but the lock is free.
    CInstanceLock second(path);
    EXPECT_EQ(second.GetState(), CInstanceLock::State::Owned);
    std::ifstream in(path);
    std::string id;
    std::getline(in, id);
    EXPECT_EQ(id, std::to_string(::getpid()));
}

TEST(InstanceLock, AHolderThatHasNotWrittenItsIdYetIsReportedWithoutOne) {
    test::TempEnv env;
    const std::string path = env.Path("halvane.lock");
    CInstanceLock first(path);
    ASSERT_TRUE(first.IsOwned());
    const struct {
        const char* text;
    } cases[] = {{""}, {"not a number\n"}, {"-5\n"}, {"999999999\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path, std::ios::trunc) << c.text;
        CInstanceLock second(path);
        EXPECT_EQ(second.GetState(), CInstanceLock::State::HeldByOther);
        EXPECT_EQ(second.OtherPid(), 0);
    }
}

TEST(InstanceLock, ALockFileThatCannotBeMadeIsUnavailableWithTheReason) {
    test::TempEnv env;
    std::ofstream(env.Path("plain-file")) << "x";
    CInstanceLock lock(env.Path("plain-file/Ostrel/halvane.lock"));
    EXPECT_EQ(lock.GetState(), CInstanceLock::State::Unavailable);
    EXPECT_EQ(lock.Error(), "mkdir " + env.Path("plain-file/Ostrel") + ": Not a directory");
}

}  // namespace
}  // namespace ostrel
