// halvane-admin: the set-up companion that creates or resets a user with
// administrator rights (rights 1) in [User] of the user database, so that
// the first administrator gets a password that a person typed.
//
//   halvane-admin [--connect "DSN=HALVANE_USERDB"] [--if-missing] <name>
//
// The password is read from the terminal without echo, asked twice (the two
// must match), or as one line from standard input when that is not a
// terminal. It is never an argument and there is none built in; an empty
// password is refused. With --if-missing nothing is done when the table
// already holds a user with administrator rights. An existing name gets its
// password and rights reset (first record with the name); otherwise the user
// is appended. Name and password are brought to Unicode normal form C (a
// letter typed with a combining accent is stored as the composed letter);
// one that then holds a character that Windows-1252 cannot carry (the
// wire's text) is refused with an error line naming it.
// Exit status: 0 done, 1 usage, name or password refused, 2 database error.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace ostrel {

struct AdminSetupOptions {
    std::string connect = "DSN=HALVANE_USERDB";
    bool ifMissing = false;
    std::string userName;
};

// Parses the arguments after the program name; nullopt and error set on misuse.
std::optional<AdminSetupOptions> ParseAdminSetupArgs(int argc, const char* const* argv,
                                                     std::string& error);

// True when some record of [User] has non-zero rights. CDBException escapes.
bool HasAdministrator(const std::string& connect);

// Stores the Argon2id hash of password and rights 1 in the first record named
// userName, or appends such a record. Returns true when a record was reset.
// CDBException escapes.
bool SetAdministrator(const std::string& connect, const std::string& userName,
                      const std::string& password);

// Reads the password: from the terminal fd without echo, asked twice, or one
// line from in when fd is not a terminal. nullopt and error set when the
// entries differ, nothing could be read, the password is empty or holds a
// character that Windows-1252 cannot carry.
std::optional<std::string> ReadNewPassword(int fd, std::istream& in, std::ostream& prompt,
                                           std::string& error);

// The whole program; returns the exit status.
int RunAdminSetup(int argc, const char* const* argv);

}  // namespace ostrel
