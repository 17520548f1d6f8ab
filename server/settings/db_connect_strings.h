// The three ODBC connect strings of the server, in the order user database,
// measured-value database, log database.
#pragma once

#include <string>

namespace ostrel {

struct DBConnectStrings {
    std::string userDB = "DSN=HALVANE_USERDB";
    std::string wertDB = "DSN=HALVANE_WERTEDB";
    std::string logDB = "DSN=HALVANE_LOGDB";
    bool operator==(const DBConnectStrings&) const = default;
};

}  // namespace ostrel
