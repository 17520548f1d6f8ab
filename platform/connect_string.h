// Connect strings: an ODBC connect string is a list of key=value attributes
// separated by ";", where a value in {braces} may hold ";" and "}}" stands
// for one "}". SplitConnectString is the one reader of that form; the
// database layer completes connect strings with it (odbc_connect_string.h),
// and everything that shows one shows it through MaskConnectStringSecrets,
// as a password must never appear in a box or a log line. Pure functions;
// thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// One attribute of a connect string, as views into it.
struct ConnectAttribute {
    std::string_view text;   // the whole attribute, without its ';'
    std::string_view key;    // as written, blanks included
    std::string_view value;  // as written, braces and blanks included
    bool hasValue = false;   // the attribute has a "="
};

// The attributes of connect in order, empty ones (";;") left out. A value in
// braces that is never closed runs to the end of the text.
std::vector<ConnectAttribute> SplitConnectString(std::string_view connect);

// Whether two keys are equal in any case.
bool ConnectKeyIs(std::string_view key, std::string_view wanted);

// connect with the value of every PWD and Password attribute (keys in any
// case, blanks around the key allowed) replaced by "***"; everything else,
// the separators included, stays as it was. An empty password is masked
// too, so that the text does not tell whether there is one. A value whose
// brace is never closed runs to the end of the text; what follows its "{"
// is masked again as a connect string of its own, so that no PWD or
// Password behind it is shown either.
std::string MaskConnectStringSecrets(std::string_view connect);

// A message about connect (a driver's error text may quote the connect
// string) with its own PWD and Password values masked as above and every
// occurrence of a password of connect (as written, trimmed, or without its
// braces) replaced by "***".
std::string MaskSecretsInMessage(std::string_view message, std::string_view connect);

}  // namespace ostrel
