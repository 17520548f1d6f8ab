// The floors of server/: a file includes headers of its own folder and of
// the folders on the floors below it, never of a folder on its own floor or
// above. The check reads the includes of every file under server/ as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The folders of server/ by floor, bottom to top. Folders on one floor
// stand side by side and do not include each other.
// clang-format off
const std::map<std::string, int> kFloors = {
    {"settings", 1},     // CAppSettings and its dialogs
    {"context", 2},      // what every subsystem needs of the server
    {"storage", 3},      // the log and the database workers
    {"measurement", 4},  // the sources and the measured data
    {"users", 5},        // the users and their dialogs
    {"network", 6},      // the faces, side by side
    {"web", 6},
    {"mqtt", 6},
    {"core", 7},         // the composition
};
// clang-format on

// The server folders that text includes ("#include "server/<folder>/..."), in order.
std::vector<std::string> IncludedFolders(const std::string& text) {
    static const std::regex kInclude(R"(^\s*#\s*include\s*["<]server/([^/">]+)/)");
    std::vector<std::string> folders;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, kInclude)) folders.push_back(match[1]);
    }
    return folders;
}

// Why a file of folder from may not include folder to; nullopt when it may.
std::optional<std::string> Breach(const std::string& from, const std::string& to) {
    if (from == to) return std::nullopt;
    const auto own = kFloors.find(from);
    const auto other = kFloors.find(to);
    if (own == kFloors.end()) return "folder server/" + from + "/ has no floor";
    if (other == kFloors.end()) return "server/" + to + "/ has no floor";
    if (other->second < own->second) return std::nullopt;
    return "server/" + to + "/ (floor " + std::to_string(other->second) + ") is not below server/" +
           from + "/ (floor " + std::to_string(own->second) + ")";
}

// Every breach under serverDir, as "<folder>/<file>: <reason>".
std::vector<std::string> Breaches(const fs::path& serverDir, int* filesRead = nullptr) {
    std::vector<std::string> breaches;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(serverDir)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), serverDir);
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        if (std::distance(relative.begin(), relative.end()) < 2) {
            breaches.push_back(relative.string() + ": lies outside the folders");
            continue;
        }
        const std::string from = relative.begin()->string();
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        ++files;
        for (const std::string& to : IncludedFolders(text.str())) {
            if (auto reason = Breach(from, to)) {
                breaches.push_back(relative.string() + ": " + *reason);
            }
        }
    }
    if (filesRead != nullptr) *filesRead = files;
    return breaches;
}

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(ServerFloors, IncludedFoldersAreTheServerFoldersOfIncludeLines) {
    const std::string text =
        "#include \"server/storage/log_manager.h\"\n"
        "#  include <server/web/web_face.h>\n"
        "  #include \"server/core/server_core.h\"  // trailing\n"
        "#include \"platform/database.h\"\n"
        "#include <QDialog>\n"
        "// #include \"server/core/halvane_dlg.h\" in a comment line\n"
        "const char* s = \"#include \\\"server/core/x.h\\\"\";\n";
    EXPECT_EQ(IncludedFolders(text), (std::vector<std::string>{"storage", "web", "core"}));
}

TEST(ServerFloors, AFolderIncludesOnlyItselfAndTheFloorsBelow) {
    struct Case {
        std::string from;
        std::string to;
        bool allowed;
    };
    const Case cases[] = {
        {"users", "users", true},       {"storage", "context", true},
        {"context", "settings", true},  {"network", "users", true},
        {"web", "measurement", true},   {"core", "network", true},
        {"mqtt", "storage", true},      {"storage", "core", false},
        {"settings", "context", false}, {"measurement", "users", false},
        {"network", "web", false},      {"web", "mqtt", false},
        {"users", "network", false},    {"storage", "nowhere", false},
        {"nowhere", "storage", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!Breach(c.from, c.to).has_value(), c.allowed) << c.from << " -> " << c.to;
    }
}

TEST(ServerFloors, APlantedInclusionUpwardsIsFound) {
    test::TempEnv env;
    const fs::path server = fs::path(env.Root()) / "server";
    Write(server / "storage" / "log_manager.h",
          "#include \"server/context/server_context.h\"\n#include \"server/storage/x.h\"\n");
    Write(server / "core" / "server_core.h", "#include \"server/storage/log_manager.h\"\n");
    EXPECT_TRUE(Breaches(server).empty());

    Write(server / "storage" / "log_manager_test.cpp", "#include \"server/core/server_core.h\"\n");
    Write(server / "web" / "web_face.cpp", "#include \"server/network/listen_socket.h\"\n");
    Write(server / "stray.h", "\n");
    std::vector<std::string> found = Breaches(server);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{
                         "storage/log_manager_test.cpp: server/core/ (floor 7) is not below "
                         "server/storage/ (floor 3)",
                         "stray.h: lies outside the folders",
                         "web/web_face.cpp: server/network/ (floor 6) is not below server/web/ "
                         "(floor 6)",
                     }));
}

TEST(ServerFloors, TheServerTreeKeepsItsFloors) {
    const fs::path server(OSTREL_SERVER_DIR);
    for (const auto& entry : fs::directory_iterator(server)) {
        if (entry.is_directory()) {
            EXPECT_TRUE(kFloors.contains(entry.path().filename().string()))
                << entry.path() << " has no floor";
        }
    }
    int files = 0;
    const std::vector<std::string> breaches = Breaches(server, &files);
    EXPECT_GT(files, 100);  // the walk reached the folders
    for (const std::string& breach : breaches) ADD_FAILURE() << breach;
}

}  // namespace
}  // namespace ostrel
