// The per-user folders of the programs, by the XDG base-directory rules:
// ${XDG_CONFIG_HOME:-~/.config}/Ostrel for settings and serial-port aliases,
// ${XDG_DATA_HOME:-~/.local/share}/Ostrel for database files and the TLS
// certificate. A relative XDG value is ignored, as the rules say; without
// HOME the home folder comes from the password database. Read from the
// environment at each call.
#pragma once

#include <string>

namespace ostrel {

std::string ProgramConfigFolder();
std::string ProgramDataFolder();

}  // namespace ostrel
