// The typed texts that the tests of every name and password field run
// against it (the server's user form, Kestrum, halvane-admin, Perolin's
// login and password dialogs): what Windows-1252 carries is taken and goes
// on the wire as its Windows-1252 bytes; the rest is refused, naming its
// first such character. kComposedTexts are typed with combining accents:
// a field that brings its text to normal form C first takes those whose
// composed letters Windows-1252 has, and stores and sends the composed
// form. Header-only, for tests.
#pragma once

#include <iterator>
#include <vector>

namespace ostrel::test {

struct TypedText {
    const char* name;
    const char* text;                // as typed, UTF-8
    const char* wireBytes;           // its bytes on the wire, when taken
    const char* refused;             // the character the refusal names; "" = taken
    const char* composed = nullptr;  // its normal form C, where that differs

    // What is stored and sent (as UTF-8) when the text is taken.
    const char* Stored() const { return composed != nullptr ? composed : text; }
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

inline constexpr TypedText kComposedTexts[] = {
    {"e with a combining acute", "Jose\u0301", "Jos\xE9", "", "Jos\u00E9"},
    {"u with a combining diaeresis", "Ju\u0308rgen", "J\xFCrgen", "", "J\u00FCrgen"},
    {"A with a combining ring", "A\u030Angstro\u0308m", "\xC5ngstr\xF6m", "", "\u00C5ngstr\u00F6m"},
    {"a combining accent without a composed letter", "q\u0301", "", "\u0301"},
};

// Both tables, for the fields that bring typed text to normal form C.
inline std::vector<TypedText> AllTypedTexts() {
    std::vector<TypedText> all(std::begin(kTypedTexts), std::end(kTypedTexts));
    all.insert(all.end(), std::begin(kComposedTexts), std::end(kComposedTexts));
    return all;
}

}  // namespace ostrel::test
