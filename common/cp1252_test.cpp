/*
 * Checks the conversions with known characters, with all byte values and with malformed input,
 * then checks the refusal of typed text that rests on them. Expected UTF-8 is partly spelled out
 * as bytes, so those cases do not depend on the encoding of the source.
 */
#include "common/cp1252.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Cp1252, KnownCharacters) {
    struct Case {
        std::string cp1252;
        std::string utf8;
    } cases[] = {
        {"abc", "abc"},           {"\xE4\xF6\xFC\xDF", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},  // äöüß
        {"\x80", "\xE2\x82\xAC"},                                                            // euro
        {"\x9F", "\xC5\xB8"},  // Y with diaeresis
        {"\x81", "\xC2\x81"},  // undefined byte kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
        EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
    }
}

TEST(Cp1252, AllBytesRoundTripAndForeignCharactersBecomeQuestionMarks) {
    std::string all;
    // Zero belongs to the set here, because these functions go by the length of the view and do
    // not stop at a terminator.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
    EXPECT_EQ(Utf8ToCp1252("\xE2\x98\x83 \xF0\x9F\x98\x80"), "? ?");  // snowman, emoji
    // FF can never start a sequence and C3 lacks its second byte, so each yields its own mark.
    EXPECT_EQ(Utf8ToCp1252("\xFF\xC3"), "??");                        // malformed UTF-8
}

// Where a text holds several foreign characters, the first must be reported: the emoji, not the
// later "ł".
TEST(Cp1252, FirstCharacterThatCannotBeSent) {
    struct Case {
        const char* typed;
        const char* refused;  // "" = the text can be sent as typed
    } cases[] = {
        {"", ""},
        {"Anna-Pw1", ""},
        {"Jürgen äöü ÄÖÜ", ""},
        {"Straße", ""},
        {"Preis 5 €", ""},
        {"Œuvre ‰ „x“ – ™", ""},  // characters of 0x80..0x9F
        {"Łukasz", "Ł"},
        {"Gyűrű ő", "ű"},
        {"smile 😀 ł", "😀"},
        {"\xC3", "\xEF\xBF\xBD"},  // a malformed sequence
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirstNonCp1252Character(c.typed), c.refused) << c.typed;
        // What can be sent comes back unchanged from the wire.
        if (*c.refused == '\0') {
            EXPECT_EQ(Cp1252ToUtf8(Utf8ToCp1252(c.typed)), c.typed);
        }
    }
}

TEST(Cp1252, RefusalNamesTheCharacter) {
    EXPECT_EQ(NonCp1252RefusalText("ł"),
              "Das Zeichen „ł“ kann nicht verwendet werden.\nBenutzernamen und Passwörter dürfen "
              "nur Zeichen des Zeichensatzes Windows-1252 enthalten (Umlaute, ß und € sind "
              "erlaubt).");
}

}  // namespace
}  // namespace ostrel
