// The typed texts that the tests of every name and password field run
// against it (the server's user form, Kestrum, halvane-admin, Perolin's
// login and password dialogs): what Windows-1252 carries is taken and goes
// on the wire as its Windows-1252 bytes; the rest is refused, naming its
// first such character. Header-only, for tests.
#pragma once

namespace ostrel::test {

struct TypedText {
    const char* name;
    const char* text;       // as typed, UTF-8
    const char* wireBytes;  // its bytes on the wire, when taken
    const char* refused;    // the character the refusal names; "" = taken
};

inline constexpr TypedText kTypedTexts[] = {
    {"plain ASCII", "Otto-Pw1", "Otto-Pw1", ""},
    {"umlauts", "Jürgen Öl", "J\xFCrgen \xD6l", ""},
    {"sharp s", "Straße",
     "Stra\xDF"
     "e",
     ""},
    {"euro sign", "5 €", "5 \x80", ""},
    {"l with stroke", "Łukasz ł", "", "Ł"},
    {"emoji", "Smile 😀", "", "😀"},
};

}  // namespace ostrel::test
