// The rules for the texts of a user record: names and passwords are stored in
// [User] and travel over the wire in Windows-1252, so each must consist of
// characters that Windows-1252 carries. Typed text is first brought to
// Unicode normal form C (ToNormalFormC), so that a letter typed with a
// combining accent ("e" + U+0301) is the one character Windows-1252 has
// ("é"), and a name or password is stored and compared in one form however
// it was typed. Shared by the server's user form, Kestrum and halvane-admin.
// Pure functions, thread-safe.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

namespace ostrel {

// utf8 in normal form C (a malformed sequence becomes U+FFFD, which the
// check below refuses). The intermediate copies are wiped: the text may be
// a password.
std::string ToNormalFormC(const std::string& utf8);

// The first character, over the texts in order, that Windows-1252 cannot
// carry (as UTF-8; a malformed sequence comes back as U+FFFD); "" when every
// text can be stored and sent as given. The texts are checked as given:
// bring typed text to normal form C first.
std::string FirstUnsendableCharacter(
    std::initializer_list<std::reference_wrapper<const std::string>> texts);

}  // namespace ostrel
