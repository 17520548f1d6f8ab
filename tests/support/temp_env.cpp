#include "tests/support/temp_env.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace ostrel::test {

TempEnv::TempEnv() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "ODBCINI"}) {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? old : "\x01");
    }
    std::filesystem::create_directories(m_root + "/config");
    std::filesystem::create_directories(m_root + "/data");
    setenv("HOME", m_root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
    // unixODBC finds the user's data sources through the password database,
    // not HOME; ODBCINI points it at this folder's file instead.
    setenv("ODBCINI", (m_root + "/.odbc.ini").c_str(), 1);
}

TempEnv::~TempEnv() {
    for (const auto& [name, value] : m_saved) {
        if (value == "\x01") {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

std::string SqliteConnect(const std::string& path) {
    return "DRIVER=SQLite3;Database=" + path + ";";
}

std::string PostgresConnect() {
    const char* pg = std::getenv("OSTREL_TEST_PG_CONNECT");
    return pg ? pg : "";
}

}  // namespace ostrel::test
