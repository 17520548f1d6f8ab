#include "platform/connect_string.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ConnectString, SecretsAreMaskedAndEverythingElseStays) {
    struct Case {
        const char* connect;
        const char* shown;
    };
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskConnectStringSecrets(c.connect), c.shown) << c.connect;
    }
}

}  // namespace
}  // namespace ostrel
