// The typed texts that the tests of every user form run against each of its
// name and password fields: what Windows-1252 carries is taken, the rest is
// refused naming its first such character. Header-only, for tests.
#pragma once

namespace ostrel::test {

struct TypedText {
    const char* text;
    const char* refused;  // "" = taken
};

inline constexpr TypedText kTypedTexts[] = {
    {"Otto-Pw1", ""},  // plain ASCII
    {"Jürgen Öl", ""}, {"Straße", ""}, {"5 €", ""}, {"Łukasz ł", "Ł"}, {"Smile 😀", "😀"},
};

}  // namespace ostrel::test
