// Connect strings as the programs show them: an ODBC connect string is a
// list of key=value attributes separated by ";", where a value in {braces}
// may hold ";" and "}}" stands for one "}". A password must never appear in a
// box or a log line, so everything that shows a connect string shows it
// through MaskConnectStringSecrets. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// connect with the value of every PWD and Password attribute (keys in any
// case, blanks around the key allowed) replaced by "***"; everything else,
// the separators included, stays as it was. An empty password is masked
// too, so that the text does not tell whether there is one. A value in
// braces that is never closed runs to the end of the text.
std::string MaskConnectStringSecrets(std::string_view connect);

}  // namespace ostrel
