// The rule for the texts of a user record: names and passwords are stored in
// [User] and travel over the wire in Windows-1252, so each must consist of
// characters that Windows-1252 carries. Shared by the server's user form,
// Kestrum and halvane-admin. Pure function, thread-safe.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

namespace ostrel {

// The first character, over the texts in order, that Windows-1252 cannot
// carry (as UTF-8; a malformed sequence comes back as U+FFFD); "" when every
// text can be stored and sent as typed.
std::string FirstUnsendableCharacter(
    std::initializer_list<std::reference_wrapper<const std::string>> texts);

}  // namespace ostrel
