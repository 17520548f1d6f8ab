/*
 * Builds each folder as text from an absolute XDG value or the home folder plus a fixed suffix,
 * without creating or checking anything on disk.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace ostrel {
namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* pw = getpwuid(getuid());
        home = pw != nullptr ? pw->pw_dir : "/";
    }
    // Copied into a string at once, as later getenv or getpwuid calls may overwrite the memory
    // home points to.
    return home;
}

// $variable when it is an absolute path, else the home folder's fallback.
std::string BaseFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    return HomeFolder() + fallback;
}

}  // namespace

std::string ProgramConfigFolder() {
    return BaseFolder("XDG_CONFIG_HOME", "/.config") + "/Ostrel";
}

std::string ProgramDataFolder() {
    return BaseFolder("XDG_DATA_HOME", "/.local/share") + "/Ostrel";
}

}  // namespace ostrel
