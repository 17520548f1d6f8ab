// The set-up script for the programs' ODBC data sources, run with a private
// HOME and then used through the driver manager. unixODBC finds the user's
// data sources through the password database, not $HOME, so ODBCINI names
// the private file for both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/database.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

class CNameTab : public CRecordset {
public:
    explicit CNameTab(CDatabase* db) : CRecordset(db) {}
    std::string m_UserName;

protected:
    std::string GetDefaultSQL() override { return "[User]"; }
    void DoFieldExchange(CFieldExchange* pFX) override { RFX_Text(pFX, "[UserName]", m_UserName); }
};

void RunSetup() {
    std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "scripts/setup-odbc.sh";
    std::string command = script.string() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private HOME whose ~/.odbc.ini the driver manager reads.
class OdbcHome {
public:
    OdbcHome() {
        const char* old = std::getenv("ODBCINI");
        if (old != nullptr) m_old = old;
        setenv("ODBCINI", env.Path(".odbc.ini").c_str(), 1);
    }
    ~OdbcHome() {
        if (m_old) {
            setenv("ODBCINI", m_old->c_str(), 1);
        } else {
            unsetenv("ODBCINI");
        }
    }
    OdbcHome(const OdbcHome&) = delete;
    OdbcHome& operator=(const OdbcHome&) = delete;
    std::string Path(const std::string& name) const { return env.Path(name); }

    test::TempEnv env;

private:
    std::optional<std::string> m_old;
};

TEST(SetupOdbcTest, AddsTheFourDataSourcesOnTheSameFolder) {
    OdbcHome env;
    RunSetup();
    const std::string ini = ReadFile(env.Path(".odbc.ini"));
    const std::string folder = env.Path("data/Ostrel/");
    for (const auto& [name, file] : {std::pair{"HALVANE_USERDB", "UserDB.sqlite"},
                                     {"HALVANE_WERTEDB", "WertDB.sqlite"},
                                     {"HALVANE_LOGDB", "LogDB.sqlite"},
                                     {"User", "UserDB.sqlite"}}) {
        std::string entry = std::string("[") + name + "]\n";
        std::size_t at = ini.find(entry);
        ASSERT_NE(at, std::string::npos) << name;
        std::size_t end = ini.find("\n[", at + 1);
        std::string section = ini.substr(at, end == std::string::npos ? end : end - at);
        EXPECT_NE(section.find("Driver=SQLite3\n"), std::string::npos) << section;
        EXPECT_NE(section.find("Database=" + folder + file + "\n"), std::string::npos) << section;
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // The server's user database and the user tool's source are one file.
    CDatabase server;
    server.OpenEx("DSN=HALVANE_USERDB");
    CNameTab users(&server);
    users.Open();
    users.AddNew();
    users.m_UserName = "Admin";
    users.Update();
    CDatabase tool;
    tool.OpenEx("DSN=User");
    CNameTab seen(&tool);
    seen.Open();
    ASSERT_FALSE(seen.IsEOF());
    EXPECT_EQ(seen.m_UserName, "Admin");
    for (const char* dsn : {"DSN=HALVANE_WERTEDB", "DSN=HALVANE_LOGDB"}) {
        CDatabase db;
        EXPECT_NO_THROW(db.OpenEx(dsn)) << dsn;
    }
}

TEST(SetupOdbcTest, KeepsEntriesAndFilesThatExist) {
    OdbcHome env;
    const std::string own = "[HALVANE_LOGDB]\nDriver=PostgreSQL Unicode\nServername=db.example\n";
    std::ofstream(env.Path(".odbc.ini")) << own;
    RunSetup();
    const std::string first = ReadFile(env.Path(".odbc.ini"));
    EXPECT_EQ(first.rfind(own, 0), 0u) << first;  // untouched, others appended
    EXPECT_EQ(first.find("[HALVANE_LOGDB]", 1), std::string::npos) << first;
    EXPECT_NE(first.find("[HALVANE_WERTEDB]"), std::string::npos);

    {  // a database with a row in it
        CDatabase db;
        db.OpenEx("DSN=HALVANE_USERDB");
        CNameTab users(&db);
        users.Open();
        users.AddNew();
        users.m_UserName = "bleibt";
        users.Update();
    }
    RunSetup();
    EXPECT_EQ(ReadFile(env.Path(".odbc.ini")), first);  // a second run changes nothing
    CDatabase db;
    db.OpenEx("DSN=User");
    CNameTab users(&db);
    users.Open();
    EXPECT_EQ(users.m_UserName, "bleibt");
}

TEST(SetupOdbcTest, WithoutXdgDataHomeUsesLocalShare) {
    OdbcHome env;
    unsetenv("XDG_DATA_HOME");
    RunSetup();
    EXPECT_NE(ReadFile(env.Path(".odbc.ini"))
                  .find("Database=" + env.Path(".local/share/Ostrel/WertDB.sqlite") + "\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(env.Path(".local/share/Ostrel")));
}

}  // namespace
}  // namespace ostrel
