// Conversion between UTF-8 (the programs' inner text) and Windows-1252 (the
// text of the wire). Every one of the 256 Windows-1252 byte values maps to one
// Unicode character and back, so decode-then-encode returns the same bytes; the
// five bytes that Windows-1252 leaves undefined map to U+0081 etc. as in the
// "best fit" tables. Characters that Windows-1252 lacks are encoded as '?'.
// Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

std::string Cp1252ToUtf8(std::string_view cp1252);
std::string Utf8ToCp1252(std::string_view utf8);
// One UTF-16 code unit sequence (little-endian units already combined) to UTF-8.
std::string Utf16ToUtf8(std::u16string_view utf16);

// The first character of utf8 that Windows-1252 cannot carry, as UTF-8 (a
// malformed byte sequence counts as such a character and comes back as
// U+FFFD); "" when every character can be sent as typed.
std::string FirstNonCp1252Character(std::string_view utf8);

// The text of the box that refuses a typed text holding character, a
// character found by FirstNonCp1252Character.
std::string NonCp1252RefusalText(const std::string& character);

}  // namespace ostrel
