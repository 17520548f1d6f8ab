// One Halvane per settings file: the lock beside the settings file, the box
// for a second Halvane (and its line on standard error in the service), and
// a lock file that cannot be made. The lock between real processes is
// tested in platform/instance_lock_test.cpp.
#include "server/core/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/message_box.h"
#include "platform/stderr_box.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

TEST(SingleInstance, TheTextNamesTheOtherProcessWhenItIsKnown) {
    EXPECT_EQ(AlreadyRunningText(4711),
              "Halvane läuft bereits (Prozess 4711); ein zweites Halvane mit denselben "
              "Einstellungen wird nicht gestartet.");
    // Without a known process the parenthesis goes together with its leading space, so the
    // semicolon follows the word directly.
    EXPECT_EQ(AlreadyRunningText(0),
              "Halvane läuft bereits; ein zweites Halvane mit denselben Einstellungen wird "
              "nicht gestartet.");
}

TEST(SingleInstance, ASecondHalvaneWithTheSameSettingsIsRefusedWithABox) {
    test::TempEnv env;
    MessageBoxRecorder boxes;
    EXPECT_EQ(HalvaneLockPath(), env.Path("config/Ostrel/halvane.lock"));
    // Kept in a variable so that the lock is held to the end of the test; the refusal below
    // depends on it.
    const std::unique_ptr<CInstanceLock> first = ClaimHalvaneInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsOwned());
    EXPECT_TRUE(std::filesystem::exists(env.Path("config/Ostrel/halvane.lock")));
    EXPECT_TRUE(boxes.Boxes().empty());

    // The second claim comes from the same process, so the lock has to refuse another object here
    // too, and the pid in the box is the test's own.
    EXPECT_EQ(ClaimHalvaneInstance(), nullptr);
    const MessageBoxRequest expected{AlreadyRunningText(::getpid()), ApplicationName(),
                                     MbIcon::Error, MbButtons::Ok};
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{expected});

    // Other settings, another Halvane.
    test::TempEnv other;
    // The first lock is still held, but the new environment leads to another lock path. The
    // temporary result gives its lock up at the end of the statement.
    EXPECT_NE(ClaimHalvaneInstance(), nullptr);
}

TEST(SingleInstance, InTheServiceTheRefusalIsOneLineOnStandardError) {
    test::TempEnv env;
    const std::unique_ptr<CInstanceLock> first = ClaimHalvaneInstance();
    ASSERT_NE(first, nullptr);
    int fds[2];
    // A pipe takes the place of standard error, so that the written line can be read back.
    ASSERT_EQ(::pipe(fds), 0);
    const MessageBoxHandler previous = SetMessageBoxHandler(StderrMessageBoxHandler(fds[1]));
    const std::string previousName = ApplicationName();
    // The line starts with the application name, so the test sets a known one and puts the old one
    // back afterwards.
    SetApplicationName("Halvane");
    EXPECT_EQ(ClaimHalvaneInstance(), nullptr);
    SetApplicationName(previousName);
    // Restored before the write end is closed, so that no later box goes to a closed descriptor.
    SetMessageBoxHandler(previous);
    ::close(fds[1]);
    char buf[512];
    // With the write end closed, a refusal that wrote nothing gives 0 here and fails the check
    // below; with it open, the read would block for ever.
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
              "<3>Halvane: " + AlreadyRunningText(::getpid()) + "\n");
}

TEST(SingleInstance, ALockFileThatCannotBeMadeIsReportedAndHalvaneRunsOn) {
    test::TempEnv env;
    std::ofstream(env.Path("plain-file")) << "x";
    // A regular file where the settings folder should be makes mkdir below it fail for every user,
    // root included, which taking away write permission would not.
    setenv("XDG_CONFIG_HOME", env.Path("plain-file").c_str(), 1);
    MessageBoxRecorder boxes;
    const std::unique_ptr<CInstanceLock> lock = ClaimHalvaneInstance();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->GetState(), CInstanceLock::State::Unavailable);
    const std::string text = "Die Sperrdatei " + env.Path("plain-file/Ostrel/halvane.lock") +
                             " kann nicht angelegt werden (mkdir " + env.Path("plain-file/Ostrel") +
                             ": Not a directory); Halvane startet ohne Schutz vor einem zweiten "
                             "Halvane mit denselben Einstellungen.";
    // Exactly one box is expected, a warning and not an error, since the start goes on.
    EXPECT_EQ(boxes.Boxes(), (std::vector<MessageBoxRequest>{
                                 {text, ApplicationName(), MbIcon::Warning, MbButtons::Ok}}));
}

}  // namespace
}  // namespace ostrel
