// The writer of whole files: a file is replaced whole or not at all, also
// when the writing process is killed between writing and renaming.
#include "platform/whole_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class WholeFileTest : public ::testing::Test {
protected:
    test::TempEnv m_env;
    std::string m_folder = [this] {
        std::filesystem::create_directories(m_env.Path("out"));
        return m_env.Path("out");
    }();
    std::string m_target = m_folder + "/daten.csv";
};

TEST_F(WholeFileTest, CommitReplacesTheFileWholeWithItsMode) {
    std::ofstream(m_target) << std::string(100000, 'x');
    {
        CWholeFileWriter writer(m_target, 0640);
        writer.Write("neu\n");
        EXPECT_EQ(Read(m_target), std::string(100000, 'x'));  // untouched until Commit
        EXPECT_EQ(Files(m_folder).size(), 2u);
        writer.Write("zweite Zeile\n");
        writer.Commit();
        EXPECT_EQ(writer.TempPath(), "");
    }
    EXPECT_EQ(Read(m_target), "neu\nzweite Zeile\n");
    EXPECT_EQ(Files(m_folder), std::vector<std::string>{"daten.csv"});
    struct stat st {};
    ASSERT_EQ(::stat(m_target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(WholeFileTest, AWriterGoneWithoutCommitLeavesTheTargetAlone) {
    std::ofstream(m_target) << "alt\n";
    {
        CWholeFileWriter writer(m_target, 0600);
        writer.Write("halb");
    }
    EXPECT_EQ(Read(m_target), "alt\n");
    EXPECT_EQ(Files(m_folder), std::vector<std::string>{"daten.csv"});

    std::error_code error;
    EXPECT_FALSE(WriteFileWhole(m_folder + "/fehlt/x.csv", "x", 0600, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// A child process writes, tells the parent, and waits to be ended by a
// signal before it renames. The table: how the child ends, and whether it
// asked for its temporary file to go with a signal.
TEST_F(WholeFileTest, AKillBetweenWriteAndRenameLeavesTheOldFile) {
    struct Case {
        int signal;
        bool removeOnSignals;
        bool temporaryStays;  // until the next writer of the target
    };
    const Case cases[] = {
        {SIGKILL, true, true},  {SIGTERM, false, true}, {SIGTERM, true, false},
        {SIGINT, true, false},  {SIGQUIT, true, false}, {SIGXFSZ, true, false},
        {SIGSEGV, true, false}, {SIGABRT, true, false}, {SIGHUP, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) +
                     (c.removeOnSignals ? ", removed on signals" : ""));
        std::ofstream(m_target) << "alt\n";
        int toParent[2];
        ASSERT_EQ(::pipe(toParent), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(toParent[0]);
            CWholeFileWriter writer(m_target, 0644);
            if (c.removeOnSignals) writer.RemoveOnSignals();
            writer.Write(std::string(1 << 20, 'n'));
            (void)!::write(toParent[1], "w", 1);
            for (;;) ::pause();  // the parent's signal ends it here
        }
        ::close(toParent[1]);
        char written = 0;
        ASSERT_EQ(::read(toParent[0], &written, 1), 1);
        ::close(toParent[0]);
        const std::vector<std::string> during = Files(m_folder);
        ASSERT_EQ(during.size(), 2u);
        const std::string temporary = during[0];
        EXPECT_EQ(temporary.rfind(".daten.csv.tmp-" + std::to_string(child) + "-", 0), 0u)
            << temporary;

        ASSERT_EQ(::kill(child, c.signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_EQ(Read(m_target), "alt\n");
        EXPECT_EQ(Files(m_folder).size(), c.temporaryStays ? 2u : 1u);

        // The next writer of the target removes what the dead one left.
        CWholeFileWriter next(m_target, 0644);
        EXPECT_EQ(Files(m_folder).size(), 2u);
        next.Write("neu\n");
        next.Commit();
        EXPECT_EQ(Read(m_target), "neu\n");
        EXPECT_EQ(Files(m_folder), std::vector<std::string>{"daten.csv"});
    }
}

// A temporary file whose writer still runs is not someone else's to remove.
TEST_F(WholeFileTest, ALiveWritersTemporaryStays) {
    CWholeFileWriter first(m_target, 0600);
    CWholeFileWriter second(m_target, 0600);
    EXPECT_EQ(Files(m_folder).size(), 2u);
    first.Write("eins");
    first.Commit();
    second.Write("zwei");
    second.Commit();
    EXPECT_EQ(Read(m_target), "zwei");
    EXPECT_EQ(Files(m_folder), std::vector<std::string>{"daten.csv"});
}

}  // namespace
}  // namespace ostrel
