/*
 * Checks how connect strings are read and completed, comparing whole result strings so that the
 * order of the parts, the spelling of keys and the closing semicolons are pinned too. The first
 * two tests work on text alone. The other two write data sources into a temporary .odbc.ini and
 * run a table of cases against them, covering drivers named directly, by data source and by
 * library path.
 */
#include "platform/odbc_connect_string.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_env.h"

namespace ostrel::odbc {
namespace {

using namespace std::chrono_literals;

TEST(ConnectStringTest, ValuesAreFoundByKeyInAnyCase) {
    // The semicolon inside the braces must not end the Database value, or the keys after it would
    // be misread.
    const std::string connect = "DSN=Log;Database={/tmp/a;b};timeout=500;Empty=;";
    EXPECT_EQ(ConnectValue(connect, "DSN"), "Log");
    EXPECT_EQ(ConnectValue(connect, "TIMEOUT"), "500");
    // A key with an empty value is found and gives "", while the absent Driver below gives
    // nullopt.
    EXPECT_EQ(ConnectValue(connect, "empty"), "");
    EXPECT_EQ(ConnectValue(connect, "Driver"), std::nullopt);
    EXPECT_EQ(ConnectValue("DRIVER={SQLite3}", "Driver"), "SQLite3");
    EXPECT_EQ(ConnectValue("", "DSN"), std::nullopt);
    // The braced password contains "y=z", which must not be taken for an attribute; Port after it
    // must still be found.
    EXPECT_EQ(ConnectValue("UID=a;PWD={x;y=z};Port=1", "PWD"), "x;y=z");
    EXPECT_EQ(ConnectValue("UID=a;PWD={x;y=z};Port=1", "port"), "1");
}

TEST(ConnectStringTest, AValueIsReplacedOrAdded) {
    struct Case {
        std::string connect, key, value, expected;
    };
    // In turn: a replaced value keeps the key's own spelling, an added one follows a braced value
    // left untouched, and an empty string yields just the new part.
    const Case cases[] = {
        {"DRIVER=X;Database=a;UID=u", "database", "b", "DRIVER=X;Database=b;UID=u;"},
        {"DRIVER=X;PWD={p;q};", "UID", "r", "DRIVER=X;PWD={p;q};UID=r;"},
        {"", "DSN", "L", "DSN=L;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithConnectValue(c.connect, c.key, c.value), c.expected) << c.connect;
    }
}

// The busy time-out is added for an SQLite driver, named directly or by a
// data source of ~/.odbc.ini, unless a Timeout is named; other drivers and
// unknown data sources keep their connect strings.
TEST(ConnectStringTest, SqliteBusyTimeoutIsAddedWhereNoneIsNamed) {
    test::TempEnv env;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the cases read it. LitePath names its driver by library path, which is recognised by
    // the "sqlite" in it.
    std::ofstream(env.Path(".odbc.ini")) << "[Lite]\nDriver=SQLite3\nDatabase=/tmp/x.db\n\n"
                                         << "[LiteLong]\nDriver=SQLite3\nTimeout=60000\n\n"
                                         << "[LitePath]\nDriver=/usr/lib/libsqlite3odbc.so\n\n"
                                         << "[Pg]\nDriver=PostgreSQL Unicode\n";
    struct Case {
        std::string connect, expected;
    };
    // Strings that get the time-out end with a semicolon even if the input did not, as they are
    // rebuilt. "DSN=LiteLong" comes back without one, which shows that the input itself was
    // returned.
    const Case cases[] = {
        {"DRIVER=SQLite3;Database=/tmp/x.db;", "DRIVER=SQLite3;Database=/tmp/x.db;Timeout=2000;"},
        {"Driver={SQLite3};Database=/tmp/x.db",
         "Driver={SQLite3};Database=/tmp/x.db;Timeout=2000;"},
        {"DRIVER=SQLite3;Database=/tmp/x.db;TIMEOUT=500;",
         "DRIVER=SQLite3;Database=/tmp/x.db;TIMEOUT=500;"},
        {"DSN=Lite", "DSN=Lite;Timeout=2000;"},
        {"DSN=LitePath;", "DSN=LitePath;Timeout=2000;"},
        {"DSN=LiteLong", "DSN=LiteLong"},
        {"DSN=Pg", "DSN=Pg"},
        {"DRIVER=PostgreSQL Unicode;Servername=db;", "DRIVER=PostgreSQL Unicode;Servername=db;"},
        {"DSN=NoSuchSource", "DSN=NoSuchSource"},
    };
    for (const Case& c : cases) {
        // Streaming the input names the failing row, as the rows share one assertion.
        EXPECT_EQ(WithSqliteBusyTimeout(c.connect, 2000ms), c.expected) << c.connect;
    }
}

// The bounds go into psqlODBC's pqopt: all of them where nothing is named,
// only the missing ones beside what the connect string (or, without a pqopt
// of its own, the data source) names; other drivers keep their strings.
TEST(ConnectStringTest, PostgresBoundsAreAddedWhereNoneAreNamed) {
    test::TempEnv env;
    // PgOwn brings a pqopt of its own, to test merging with a data source; PgPath is recognised
    // only by the "psqlodbc" in its library path.
    std::ofstream(env.Path(".odbc.ini"))
        << "[Pg]\nDriver=PostgreSQL Unicode\nServername=db\n\n"
        << "[PgOwn]\nDriver=PostgreSQL Unicode\npqopt=keepalives_count=9 application_name=x\n\n"
        << "[PgPath]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n\n"
        << "[Lite]\nDriver=SQLite3\n";
    // The full set of default bounds, in the order in which they are appended. The options value
    // contains blanks and is therefore quoted.
    const std::string all =
        "pqopt={keepalives=1 keepalives_idle=10 keepalives_interval=5 keepalives_count=3 "
        "tcp_user_timeout=30000 options='-c statement_timeout=5000 -c lock_timeout=5000'};";
    struct Case {
        std::string connect, expected;
    };
    // Items already named keep their place and value, and the missing ones follow: PgOwn keeps its
    // count of 9 in front, and keepalives=0 is not turned into 1. In the KeepaliveTime row,
    // keepalives_idle is left out, and lock_timeout too, because ConnSettings sets it.
    const Case cases[] = {
        {"DRIVER=PostgreSQL Unicode;Servername=db;", "DRIVER=PostgreSQL Unicode;Servername=db;" + all},
        {"DSN=Pg", "DSN=Pg;" + all},
        {"DSN=PgPath;UID=u;", "DSN=PgPath;UID=u;" + all},
        {"DSN=PgOwn",
         "DSN=PgOwn;pqopt={keepalives_count=9 application_name=x keepalives=1 keepalives_idle=10 "
         "keepalives_interval=5 tcp_user_timeout=30000 options='-c statement_timeout=5000 -c "
         "lock_timeout=5000'};"},
        {"DSN=Pg;PQOPT={options='-c statement_timeout=0' keepalives=0};",
         "DSN=Pg;PQOPT={options='-c statement_timeout=0 -c lock_timeout=5000' keepalives=0 "
         "keepalives_idle=10 keepalives_interval=5 keepalives_count=3 tcp_user_timeout=30000};"},
        {"DSN=Pg;KeepaliveTime=60;ConnSettings={SET lock_timeout=100};",
         "DSN=Pg;KeepaliveTime=60;ConnSettings={SET lock_timeout=100};pqopt={keepalives=1 "
         "keepalives_interval=5 keepalives_count=3 tcp_user_timeout=30000 options='-c "
         "statement_timeout=5000'};"},
        {"DSN=Lite", "DSN=Lite"},
        {"DRIVER=SQLite3;Database=/tmp/x.db;", "DRIVER=SQLite3;Database=/tmp/x.db;"},
        {"DSN=NoSuchSource", "DSN=NoSuchSource"},
    };
    for (const Case& c : cases) {
        // Called without bounds, so the defaults of PostgresBounds are what the expected strings
        // contain.
        EXPECT_EQ(WithPostgresBounds(c.connect), c.expected) << c.connect;
    }
}

}  // namespace
}  // namespace ostrel::odbc
