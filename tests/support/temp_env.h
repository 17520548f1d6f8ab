// TempEnv: a private folder for one test, with HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME and ODBCINI pointing into it while the object lives (the registry file,
// the ODBC user data sources and the database files all land there). The
// folder is removed and the variables restored on destruction.
#pragma once

#include <string>
#include <vector>

namespace ostrel::test {

class TempEnv {
public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    const std::string& Root() const { return m_root; }
    std::string Path(const std::string& name) const { return m_root + "/" + name; }

private:
    std::string m_root;
    std::vector<std::pair<std::string, std::string>> m_saved;  // name, value ("\x01" = unset)
};

// Connect string of a fresh SQLite database file at path, through the SQLite3
// ODBC driver.
std::string SqliteConnect(const std::string& path);

// Connect string of the PostgreSQL test server, or "" when this run has none
// (./test sets OSTREL_TEST_PG_CONNECT when it started one). When the test
// command said that it started one (OSTREL_TEST_PG_REQUIRED=1) and none is
// named, throws std::runtime_error: the case fails rather than skips. Notes
// the running test case in the file OSTREL_TEST_PG_CASES names, if any.
std::string PostgresConnect();

}  // namespace ostrel::test
