// The set-up script for the programs' ODBC data sources, run with a private
// HOME and then used through the driver manager. unixODBC finds the user's
// data sources through the password database, not $HOME, so ODBCINI names
// the private file for both. The data sources are used from unixODBC's isql
// in a child process: the installer library that reads ~/.odbc.ini leaks a
// little with every DSN connection, and is unloaded before the leak checker
// could name it; the files are then read here through their paths.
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

// Runs one statement on a data source through isql; true on success.
bool RunOnDataSource(const std::string& dsn, const std::string& sql) {
    std::string command = "echo \"" + sql + "\" | isql -b " + dsn + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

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

// Whether an SQLite database file is in write-ahead-log mode: bytes 18 and
// 19 of its header (the file format's write and read versions) are 2.
bool UsesWriteAheadLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char header[20] = {};
    in.read(header, sizeof header);
    return in && header[18] == 2 && header[19] == 2;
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
        for (const std::string& line : {std::string("Driver=SQLite3"), "Database=" + folder + file,
                                        std::string("Timeout=2000"), std::string("JournalMode=WAL"),
                                        std::string("SyncPragma=NORMAL")}) {
            EXPECT_NE(section.find(line + "\n"), std::string::npos) << section;
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // Each source reaches its file; the server's user database and the user
    // tool's source are one file.
    for (const char* dsn : {"HALVANE_USERDB", "HALVANE_WERTEDB", "HALVANE_LOGDB"}) {
        EXPECT_TRUE(RunOnDataSource(dsn, "CREATE TABLE T (A INTEGER)")) << dsn;
    }
    EXPECT_TRUE(RunOnDataSource("User", "CREATE TABLE [User] ([UserName] VARCHAR(255))"));
    EXPECT_TRUE(RunOnDataSource("User", "INSERT INTO [User] VALUES ('Admin')"));
    CDatabase db;
    db.OpenEx(test::SqliteConnect(folder + "UserDB.sqlite"));
    CNameTab users(&db);
    users.Open();
    ASSERT_FALSE(users.IsEOF());
    EXPECT_EQ(users.m_UserName, "Admin");
    for (const char* file : {"UserDB.sqlite", "WertDB.sqlite", "LogDB.sqlite"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(folder + file)) << file;
        EXPECT_TRUE(UsesWriteAheadLog(folder + file)) << file;
    }
    EXPECT_FALSE(RunOnDataSource("HALVANE_NO_SUCH_SOURCE", "SELECT 1"));
}

TEST(SetupOdbcTest, KeepsEntriesAndFilesThatExist) {
    OdbcHome env;
    const std::string userDB = env.Path("data/Ostrel/UserDB.sqlite");
    // An SQLite source of an older set-up, without the journal settings.
    const std::string own =
        "[HALVANE_LOGDB]\nDriver=PostgreSQL Unicode\nServername=db.example\n\n"
        "[HALVANE_USERDB]\nDriver=SQLite3\nDatabase=" +
        userDB + "\n";
    std::ofstream(env.Path(".odbc.ini")) << own;
    RunSetup();
    const std::string first = ReadFile(env.Path(".odbc.ini"));
    EXPECT_EQ(first.rfind(own + "\n[", 0), 0u) << first;  // untouched, others appended
    EXPECT_EQ(first.find("[HALVANE_LOGDB]", 1), std::string::npos) << first;
    EXPECT_EQ(first.find("[HALVANE_USERDB]", own.find("[HALVANE_USERDB]") + 1), std::string::npos)
        << first;
    EXPECT_NE(first.find("[HALVANE_WERTEDB]"), std::string::npos);
    EXPECT_TRUE(RunOnDataSource("HALVANE_USERDB", "CREATE TABLE T (A INTEGER)"));
    EXPECT_FALSE(UsesWriteAheadLog(userDB));  // the old source keeps its journal

    {  // a database with a row in it
        CDatabase db;
        db.OpenEx(test::SqliteConnect(userDB));
        CNameTab users(&db);
        users.Open();
        users.AddNew();
        users.m_UserName = "bleibt";
        users.Update();
    }
    RunSetup();
    EXPECT_EQ(ReadFile(env.Path(".odbc.ini")), first);  // a second run changes nothing
    EXPECT_TRUE(RunOnDataSource("User", "SELECT * FROM [User]"));
    CDatabase db;
    db.OpenEx(test::SqliteConnect(userDB));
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
