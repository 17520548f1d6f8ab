#include "tests/support/temp_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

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

namespace {

// Notes the running test case in the file that OSTREL_TEST_PG_CASES names
// (one line per call; the test command counts the different lines).
void NotePostgresCase() {
    const char* file = std::getenv("OSTREL_TEST_PG_CASES");
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    if (file == nullptr || *file == '\0' || info == nullptr) return;
    const std::string line = std::string(program_invocation_short_name) + " " +
                             info->test_suite_name() + "." + info->name() + "\n";
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());  // one short append: whole or not at all
    ::close(fd);
}

}  // namespace

std::string PostgresConnect() {
    const char* pg = std::getenv("OSTREL_TEST_PG_CONNECT");
    if (pg == nullptr || *pg == '\0') {
        const char* required = std::getenv("OSTREL_TEST_PG_REQUIRED");
        if (required != nullptr && std::string(required) == "1") {
            throw std::runtime_error(
                "the test command started a PostgreSQL server (OSTREL_TEST_PG_REQUIRED=1), "
                "but OSTREL_TEST_PG_CONNECT is not set");
        }
        return "";
    }
    NotePostgresCase();
    return pg;
}

}  // namespace ostrel::test
