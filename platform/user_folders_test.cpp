// The programs' folders follow the XDG rules for settings and data alike:
// an absolute XDG value is used, a relative one and none fall back to the
// home folder, and without HOME the password database names it.
#include "platform/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "tests/support/scoped_env.h"

namespace ostrel {
namespace {

struct FolderCase {
    const char* xdg;   // the XDG variable's value; nullptr: unset
    const char* home;  // HOME; nullptr: unset
    const char* configFolder;
    const char* dataFolder;
};

TEST(UserFoldersTest, FollowTheXdgRules) {
    const std::string passwdHome = getpwuid(getuid())->pw_dir;
    const FolderCase cases[] = {
        {"/srv/xdg", "/home/a", "/srv/xdg/Ostrel", "/srv/xdg/Ostrel"},
        {nullptr, "/home/a", "/home/a/.config/Ostrel", "/home/a/.local/share/Ostrel"},
        {"", "/home/a", "/home/a/.config/Ostrel", "/home/a/.local/share/Ostrel"},
        {"relative/path", "/home/a", "/home/a/.config/Ostrel", "/home/a/.local/share/Ostrel"},
        {nullptr, nullptr, "/.config/Ostrel", "/.local/share/Ostrel"},
        {nullptr, "", "/.config/Ostrel", "/.local/share/Ostrel"},
    };
    for (const FolderCase& c : cases) {
        const std::string label =
            std::string(c.xdg ? c.xdg : "(unset)") + ", HOME " + (c.home ? c.home : "(unset)");
        test::ScopedEnv home("HOME", c.home);
        test::ScopedEnv config("XDG_CONFIG_HOME", c.xdg);
        test::ScopedEnv data("XDG_DATA_HOME", c.xdg);
        // Without HOME the password database's home folder comes first.
        const std::string prefix = c.home == nullptr || c.home[0] == '\0' ? passwdHome : "";
        const bool fromXdg = c.xdg != nullptr && c.xdg[0] == '/';
        EXPECT_EQ(ProgramConfigFolder(), (fromXdg ? "" : prefix) + c.configFolder) << label;
        EXPECT_EQ(ProgramDataFolder(), (fromXdg ? "" : prefix) + c.dataFolder) << label;
    }
}

}  // namespace
}  // namespace ostrel
