/*
 * Checks that no password shows through, at three levels. Two tables compare the exact masked
 * text, first of whole connect strings and then of messages that may quote one. The last test
 * makes real connects fail and searches the texts of the resulting exception, so it also covers
 * what the driver manager says.
 */
#include "platform/connect_string.h"

#include <gtest/gtest.h>

#include "platform/database.h"

namespace ostrel {
namespace {

TEST(ConnectString, SecretsAreMaskedAndEverythingElseStays) {
    struct Case {
        const char* connect;
        const char* shown;
    };
    // In "A={b}};PWD=x" the "}}" counts as one brace, so A's value runs to the end; the search
    // starts again behind its "{" and finds PWD there. In "A={b;PWD={nie;UID=u" that second search
    // meets another open brace, so everything after "PWD=" goes.
    const Case cases[] = {
        {"", ""},
        {"DSN=HALVANE_USERDB", "DSN=HALVANE_USERDB"},
        {"DSN=x;UID=u;PWD=geheim;", "DSN=x;UID=u;PWD=***;"},
        {"DSN=x;PWD=geheim", "DSN=x;PWD=***"},
        {"pwd=a;Password=b;PASSWORD=c;pAsSwOrD=d",
         "pwd=***;Password=***;PASSWORD=***;pAsSwOrD=***"},
        {"PWD=;UID=u", "PWD=***;UID=u"},
        {" PWD =geheim ;UID=u", " PWD =***;UID=u"},
        // Braces hold ";" and "}}" is one "}": the whole value goes.
        {"UID=u;PWD={ge;heim}};x};Port=5432", "UID=u;PWD=***;Port=5432"},
        {"PWD= {a;b} ;UID=u", "PWD=***;UID=u"},
        {"PWD={nie geschlossen;UID=u", "PWD=***"},
        // Braced values of other keys are not split at their ";".
        {"DRIVER={SQLite3};Database={/tmp/a;PWD=b.db};PWD=x",
         "DRIVER={SQLite3};Database={/tmp/a;PWD=b.db};PWD=***"},
        // Only whole keys count; a value that looks like an attribute is a value.
        {"MyPWD=x;OldPassword=y;Database=/tmp/PWD=z.db",
         "MyPWD=x;OldPassword=y;Database=/tmp/PWD=z.db"},
        {"DSN=x;;PWD=y;Flag;", "DSN=x;;PWD=***;Flag;"},
        {"PWD=a=b;UID=u", "PWD=***;UID=u"},
        // A brace never closed earlier in the text hides no password.
        {"DRIVER={SQLite3;Database=missing/x.db;PWD=geheim",
         "DRIVER={SQLite3;Database=missing/x.db;PWD=***"},
        {"DSN=x;Database={a;UID=u;Password=geheim;Port=1",
         "DSN=x;Database={a;UID=u;Password=***;Port=1"},
        {"DRIVER= {x;pwd = geheim ;PWD=zwei", "DRIVER= {x;pwd =***;PWD=***"},
        {"A={b;C={d;PWD=tief", "A={b;C={d;PWD=***"},  // braces within the brace
        {"A={b;PWD={nie;UID=u", "A={b;PWD=***"},
        {"A={b}};PWD=x", "A={b}};PWD=***"},  // "}}" does not close the brace
        {"A={b}}};PWD=x", "A={b}}};PWD=***"},
        {"A={ohne Passwort;UID=u", "A={ohne Passwort;UID=u"},
        {"A={;PWD=x", "A={;PWD=***"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskConnectStringSecrets(c.connect), c.shown) << c.connect;
    }
}

TEST(ConnectString, MessagesQuoteNoPasswordOfTheirConnectString) {
    struct Case {
        const char* message;
        const char* connect;
        const char* shown;
    };
    // For "PWD={ge;heim}}};UID=u" the forms sought are "{ge;heim}}}" and, without braces,
    // "ge;heim}". The longer one goes first; the shorter then turns "{ge;heim}}" into "{***}". An
    // empty password is not sought at all, since it would match everywhere.
    const Case cases[] = {
        // What the driver manager says when the driver name runs on.
        {"Can't open lib 'SQLite3;Database=missing/x.db;PWD=geheim;Timeout=2000;' : file not found",
         "DRIVER={SQLite3;Database=missing/x.db;PWD=geheim",
         "Can't open lib 'SQLite3;Database=missing/x.db;PWD=***;Timeout=2000;' : file not found"},
        {"login failed: geheim is wrong", "DSN=x;PWD=geheim", "login failed: *** is wrong"},
        {"bad {ge;heim}} and ge;heim} and {ge;heim}}}", "PWD={ge;heim}}};UID=u",
         "bad {***} and *** and ***"},
        {"Password= x stays masked", "DSN=x;Password= x ", "Password=***"},
        {"no password here", "DSN=x;PWD=", "no password here"},
        {"", "PWD=geheim", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskSecretsInMessage(c.message, c.connect), c.shown) << c.message;
    }
}

TEST(ConnectString, AFailedConnectNamesNoPassword) {
    // These rely on the test machine having neither a driver "Kein Treiber" nor a data source
    // "GibtEsNicht".
    const char* connects[] = {
        "DRIVER={SQLite3;Database=missing/x.db;PWD=geheim",
        "DRIVER={Kein Treiber};PWD=geheim;Database=x",
        "DSN=GibtEsNicht;Password=geheim",
    };
    for (const char* connect : connects) {
        CDatabase db;
        try {
            db.OpenEx(connect);
            ADD_FAILURE() << "opened " << connect;
        } catch (const CDBException& e) {
            // An empty text would pass the searches below without proving anything.
            EXPECT_FALSE(e.m_strError.empty()) << connect;
            EXPECT_EQ(e.m_strError.find("geheim"), std::string::npos) << e.m_strError;
            // The base class holds its own copy of the error text, so what() is searched
            // separately from m_strError.
            EXPECT_EQ(std::string(e.what()).find("geheim"), std::string::npos) << e.what();
            EXPECT_EQ(e.m_strStateNativeOrigin.find("geheim"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace ostrel
