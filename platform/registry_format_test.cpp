/*
 * Checks the conversion between a registry document in memory and its text form, in both
 * directions. FormatRegistry turns a document into text; ParseRegistry takes text back to an
 * optional document and can report an error and a list of dropped names. Small helpers build the
 * expected values and the UTF-16 input, and the tests then look up keys with FindKey and values
 * with FindValue. Malformed syntax makes the whole read fail, while a value or key whose text
 * cannot be decoded is left out and the rest loads. The tests share no state, so their order does
 * not matter.
 */
#include "platform/registry_format.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel {
namespace {

// The data ends in a zero byte that the text argument does not contain, so Text("empty", "") holds
// one byte and Text("z", "last") five. The reader adds the same zero to quoted text, and
// comparisons depend on it.
RegValueData Text(const std::string& name, const std::string& text) {
    RegValueData v{name, kRegSz, {text.begin(), text.end()}};
    v.data.push_back(0);
    return v;
}

// Shifts put the low byte first whatever the byte order of the host: 0x12345678 is stored as 78 56
// 34 12.
RegValueData Dword(const std::string& name, std::uint32_t x) {
    return {name,
            kRegDword,
            {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
             static_cast<std::uint8_t>(x >> 16), static_cast<std::uint8_t>(x >> 24)}};
}

// Software and Ostrel are not added by name, yet each gets a line ahead of its children; the root
// gets none.
TEST(RegistryFormat, WritesTheRegeditExportForm) {
    RegDocument doc;
    // Values go in through this reference before the next AddKey, so nothing here depends on it
    // staying valid once the document grows.
    RegKeyData& halvane = doc.AddKey("HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane");
    halvane.values.push_back(Dword("Trigger", 1));
    halvane.values.push_back(Text("UserDB", "DSN=HALVANE_USERDB"));
    halvane.values.push_back(Text("Path", "C:\\a \"b\""));
    doc.AddKey("HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane\\COM")
        .values.push_back(Dword("Parity", 0xFFFFFFFFu));

    // The whole text is compared, so the order of values, the blank line after each key and the
    // bare \n count too. In the file, C:\a "b" reads C:\\a \"b\", and this C++ literal escapes
    // that once more.
    EXPECT_EQ(FormatRegistry(doc),
              "REGEDIT4\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software]\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Ostrel]\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]\n"
              "\"Trigger\"=dword:00000001\n"
              "\"UserDB\"=\"DSN=HALVANE_USERDB\"\n"
              "\"Path\"=\"C:\\\\a \\\"b\\\"\"\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane\\COM]\n"
              "\"Parity\"=dword:ffffffff\n"
              "\n");
}

// Every value keeps its type and bytes through a write and a read, including
// the ones that the quoted and dword forms cannot carry.
TEST(RegistryFormat, EveryValueSurvivesWritingAndReading) {
    RegDocument doc;
    RegKeyData& key = doc.AddKey("HKEY_CURRENT_USER\\Software\\Test");
    // Reading quoted text adds a zero, so the two bytes of "no terminator" would come back as
    // three in that form. A dword line carries four bytes where "short dword" has three, and the
    // lone 0xFC of "latin1" is not valid UTF-8. The empty binary value has no bytes at all, while
    // the empty text has one.
    key.values = {
        Dword("dw", 0x12345678u),
        Text("text", "Grüße; \"quoted\" \\ back = [x]"),
        Text("", "default value"),
        Text("empty", ""),
        Text("line break", "two\nlines"),
        {"no terminator", kRegSz, {'a', 'b'}},
        {"inner zero", kRegSz, {'a', 0, 'b', 0}},
        {"latin1", kRegSz, {'G', 0xFC, 0}},
        {"short dword", kRegDword, {1, 2, 3}},
        {"binary", kRegBinary, {}},
        {"multi", 7, {'a', 0, 'b', 0, 0}},
        {"expand", kRegExpandSz, {'%', 'H', '%', 0}},
        {"type 0x20", 0x20, {0xAB}},
    };
    RegValueData big{"big", kRegBinary, {}};
    // The index passes 255 and wraps in the cast, so byte 256 is 0 again and each possible byte
    // value occurs at least once.
    for (int i = 0; i < 300; ++i) big.data.push_back(static_cast<std::uint8_t>(i));
    key.values.push_back(big);
    doc.AddKey("HKEY_LOCAL_MACHINE\\Other").values.push_back(Dword("x", 5));

    std::string error;
    const auto back = ParseRegistry(FormatRegistry(doc), &error);
    // Must stop here on failure, as the next line would dereference an empty optional.
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, doc);
}

TEST(RegistryFormat, ReadsAFileEditedByHand) {
    // The input mixes what an editor may leave behind: a byte-order mark and a comment ahead of
    // the header, CRLF, blanks around the equals sign, an indented line, a dword of one digit and
    // hex data continued on a second line. The semicolon after \xBF also ends that escape, which
    // would otherwise take in any hex digits that follow.
    const std::string text =
        "\xEF\xBB\xBF; settings of the weather station\r\n"
        "\r\n"
        "REGEDIT4\r\n"
        "\r\n"
        "; the server\r\n"
        "[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]\r\n"
        "\"Trigger\" = dword:5\r\n"
        "   \"UserDB\"=\"DSN=MINE\"   \r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane\\COM]\r\n"
        "\"Blob\"=hex:01,02,\\\r\n"
        "  03,ff\r\n"
        "@=\"default\"\r\n"
        "\r\n"
        "[hkey_current_user\\software\\ostrel\\halvane]\r\n"
        "\"trigger\"=dword:00000007\r\n";
    std::string error;
    const auto doc = ParseRegistry(text, &error);
    ASSERT_TRUE(doc) << error;
    // Three bracket lines give two keys, because the last one names the first key again in lower
    // case. Parents that are merely implied by a longer path are not counted.
    ASSERT_EQ(doc->keys.size(), 2u);
    const RegKeyData* halvane = doc->FindKey("HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane");
    ASSERT_NE(halvane, nullptr);
    ASSERT_EQ(halvane->values.size(), 2u);
    EXPECT_EQ(*FindValue(*halvane, "Trigger"), Dword("Trigger", 7));  // the later line wins
    EXPECT_EQ(*FindValue(*halvane, "UserDB"), Text("UserDB", "DSN=MINE"));
    const RegKeyData* com = doc->FindKey("HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane\\COM");
    ASSERT_NE(com, nullptr);
    // The backslash joins the next line and its indent is skipped, so 01,02 and 03,ff become one
    // run of four bytes.
    EXPECT_EQ(FindValue(*com, "Blob")->data, (std::vector<std::uint8_t>{1, 2, 3, 0xFF}));
    // The at sign in the file stands for the value with the empty name.
    EXPECT_EQ(*FindValue(*com, ""), Text("", "default"));
    // A key exists as soon as a longer path runs through it. The second check shows that whole
    // path parts are compared, not leading characters.
    EXPECT_TRUE(doc->KeyExists("HKEY_CURRENT_USER\\Software\\Ostrel"));
    EXPECT_FALSE(doc->KeyExists("HKEY_CURRENT_USER\\Software\\Ostr"));
}

// text as regedit writes it: UTF-16LE after a byte-order mark.
std::string Utf16LeWithBom(const std::u16string& text) {
    // The low byte of each unit goes first, so the euro sign U+20AC becomes AC 20. Units are
    // copied unchecked, which lets the tests below pass in lone surrogates.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

TEST(RegistryFormat, ReadsWhatRegeditWrites) {
    // U+1F600 does not fit one unit, so the compiler stores it as the pair D83D DE00. The reader
    // has to join the two into the four UTF-8 bytes F0 9F 98 80.
    const std::u16string exported =
        u"Windows Registry Editor Version 5.00\r\n"
        u"\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]\r\n"
        u"\"Trigger\"=dword:00000005\r\n"
        u"\"UserDB\"=\"DSN=Grüße €\"\r\n"
        u"\"Emoji\"=\"\U0001F600\"\r\n"
        u"\r\n";
    const std::string utf8 =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane]\r\n"
        "\"Trigger\"=dword:00000005\r\n"
        "\"UserDB\"=\"DSN=Grüße €\"\r\n"
        "\"Emoji\"=\"\xF0\x9F\x98\x80\"\r\n";
    struct Case {
        const char* name;
        std::string text;
    } const cases[] = {
        {"UTF-16LE with byte-order mark", Utf16LeWithBom(exported)},
        {"UTF-8", utf8},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + utf8},
    };
    // The same values are expected from each encoding: the version 5 header does not oblige the
    // file to be UTF-16, and the byte-order mark is optional for UTF-8.
    for (const Case& c : cases) {
        std::string error;
        const auto doc = ParseRegistry(c.text, &error);
        ASSERT_TRUE(doc) << c.name << ": " << error;
        const RegKeyData* key = doc->FindKey("HKEY_CURRENT_USER\\Software\\Ostrel\\Halvane");
        ASSERT_NE(key, nullptr) << c.name;
        EXPECT_EQ(*FindValue(*key, "Trigger"), Dword("Trigger", 5)) << c.name;
        EXPECT_EQ(*FindValue(*key, "UserDB"), Text("UserDB", "DSN=Grüße €")) << c.name;
        EXPECT_EQ(*FindValue(*key, "Emoji"), Text("Emoji", "\xF0\x9F\x98\x80")) << c.name;
    }
    // Text that is not UTF-16 after its mark is no registry file.
    for (const std::string& broken : {std::string("\xFF\xFE\x52\x00\x45"),  // odd length
                                      Utf16LeWithBom(u"REGEDIT4\n") + std::string("\x00\xD8", 2)}) {
        // The second text ends in the unit D800 on a line of its own, outside any value or key
        // that could be dropped. Its length is given as 2 because a leading zero byte would
        // otherwise end the string at once.
        EXPECT_FALSE(ParseRegistry(broken));
    }
}

// Unlike Text, this adds no zero: the caller spells out each byte and any type number.
RegValueData Raw(const std::string& name, std::uint32_t type, std::vector<std::uint8_t> data) {
    return {name, type, std::move(data)};
}

// A regedit 5 file in UTF-16LE in which each "§" stands for a lone surrogate.
std::string Version5(std::u16string lines) {
    std::replace(lines.begin(), lines.end(), u'\u00A7', char16_t(0xD800));
    return Utf16LeWithBom(u"Windows Registry Editor Version 5.00\r\n\r\n" + lines);
}

TEST(RegistryFormat, TextValuesInHexFormOfRegedit5AreUtf16) {
    using Bytes = std::vector<std::uint8_t>;
    // Under the version 5 header, hex data of types 1, 2 and 7 is UTF-16LE and is kept as UTF-8:
    // 25,00,41,00,25,00,00,00 shrinks to 25 41 25 00. The header decides this, not the encoding of
    // the file, as the last two cases show.
    struct Case {
        const char* name;
        std::string file;
        RegValueData expected;
    };
    // For the surrogate case, fc,00 is U+00FC and gives C3 BC. Then 3d,d8,00,de is D83D DE00, that
    // is 0x10000 + 0xF400 + 0x200 = 0x1F600, and gives F0 9F 98 80.
    const Case cases[] = {
        {"expandable text",
         Version5(u"[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex(2):25,00,41,00,25,00,00,00\r\n"),
         Raw("v", 2, Bytes{'%', 'A', '%', 0})},
        {"list of texts",
         Version5(u"[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"),
         Raw("v", 7, Bytes{'a', 0, 'b', 0, 0})},
        {"umlaut and a pair of surrogates",
         Version5(u"[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex(2):fc,00,3d,d8,00,de,00,00\r\n"),
         Raw("v", 2, Bytes{0xC3, 0xBC, 0xF0, 0x9F, 0x98, 0x80, 0})},
        {"continued over lines",
         Version5(u"[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex(7):61,00,\\\r\n  00,00,00,00\r\n"),
         Raw("v", 7, Bytes{'a', 0, 0})},
        {"text in hex form", Version5(u"[HKEY_CURRENT_USER\\A]\r\n@=hex(1):78,00,00,00\r\n"),
         Raw("", 1, Bytes{'x', 0})},
        {"binary stays bytes", Version5(u"[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex:61,00,00\r\n"),
         Raw("v", 3, Bytes{'a', 0, 0})},
        {"a version 5 file in UTF-8",
         "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex(2):41,00,00,00\n",
         Raw("v", 2, Bytes{'A', 0})},
        {"REGEDIT4 keeps the bytes", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex(2):41,00,00,00\n",
         Raw("v", 2, Bytes{'A', 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // Filled beforehand to show that the parser empties the list even when it drops nothing.
        std::vector<std::string> dropped = {"left from before"};
        const auto doc = ParseRegistry(c.file, &error, &dropped);
        ASSERT_TRUE(doc) << error;
        EXPECT_TRUE(dropped.empty());
        const RegKeyData* key = doc->FindKey("HKEY_CURRENT_USER\\A");
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->values, std::vector<RegValueData>{c.expected});
        // Written in our own form and read again, the value stays.
        const auto again = ParseRegistry(FormatRegistry(*doc));
        // FormatRegistry writes the REGEDIT4 header, under which hex bytes are taken as they are.
        // Under a version 5 header the stored UTF-8 would be decoded as UTF-16 on the way back.
        ASSERT_TRUE(again);
        EXPECT_EQ(again->FindKey("HKEY_CURRENT_USER\\A")->values, key->values);
    }
}

TEST(RegistryFormat, WhatCannotBeDecodedIsLeftOutAndNamedWhileTheRestLoads) {
    struct Case {
        const char* name;
        std::u16string lines;  // between a first and a last value that load
        // Full paths as the parser reports them: a default value appears as @, and a unit that
        // cannot be decoded as U+FFFD.
        std::vector<std::string> dropped;
    };
    // In the first case 41,00 is A, but 00,d8 is followed by a zero instead of its second half. In
    // the second, three bytes do not divide into 16-bit units. A bad continuation line counts
    // against the value that began above it, and a bad key is reported once, without its values.
    const Case cases[] = {
        {"a lone surrogate in expandable text",
         u"\"Bad\"=hex(2):41,00,00,d8,00,00\r\n",
         {"HKEY_CURRENT_USER\\A\\Bad"}},
        {"an odd number of bytes in a list of texts",
         u"\"Odd\"=hex(7):61,00,00\r\n",
         {"HKEY_CURRENT_USER\\A\\Odd"}},
        {"a lone surrogate in quoted text",
         u"\"Bad\"=\"x\u00A7y\"\r\n",
         {"HKEY_CURRENT_USER\\A\\Bad"}},
        {"a lone surrogate in a name",
         u"\"B\u00A7d\"=dword:00000001\r\n",
         {"HKEY_CURRENT_USER\\A\\B\uFFFDd"}},
        {"a lone surrogate in the default value", u"@=\"\u00A7\"\r\n", {"HKEY_CURRENT_USER\\A\\@"}},
        {"a lone surrogate in a continued line",
         u"\"Bad\"=hex:01,\\\r\n  02\u00A7\r\n",
         {"HKEY_CURRENT_USER\\A\\Bad"}},
        {"a key that cannot be decoded goes with its values",
         u"[HKEY_CURRENT_USER\\K\u00A7]\r\n\"In\"=dword:00000001\r\n",
         {"HKEY_CURRENT_USER\\K\uFFFD"}},
        {"two of them, in file order",
         u"\"One\"=\"\u00A7\"\r\n\"Ok\"=dword:00000002\r\n\"Two\"=hex(2):00,d8,00,00\r\n",
         {"HKEY_CURRENT_USER\\A\\One", "HKEY_CURRENT_USER\\A\\Two"}},
        {"a comment is not read", u"; \u00A7\r\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tested lines stand between sound ones, so a reader that stopped early or lost its
        // place would miss "z". The line for key B also ends the reach of a key that could not be
        // decoded.
        const std::string file =
            Version5(u"[HKEY_CURRENT_USER\\A]\r\n\"first\"=dword:00000001\r\n" + c.lines +
                     u"[HKEY_CURRENT_USER\\B]\r\n\"z\"=\"last\"\r\n");
        std::string error;
        std::vector<std::string> dropped;
        const auto doc = ParseRegistry(file, &error, &dropped);
        ASSERT_TRUE(doc) << error;
        EXPECT_EQ(dropped, c.dropped);
        const RegKeyData* a = doc->FindKey("HKEY_CURRENT_USER\\A");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->values.front(), Dword("first", 1));
        // No half-decoded remainder, such as a text cut off before the surrogate, may be stored
        // under the name.
        for (const RegValueData& v : a->values) EXPECT_NE(v.name, "Bad");
        const RegKeyData* b = doc->FindKey("HKEY_CURRENT_USER\\B");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->values, (std::vector<RegValueData>{Text("z", "last")}));
        // The U+FFFD spelling serves the report; no key is created under it.
        EXPECT_EQ(doc->FindKey("HKEY_CURRENT_USER\\K\uFFFD"), nullptr);
    }
}

TEST(RegistryFormat, DeletionFormsRemoveWhatStandsAboveThem) {
    // Lines take effect in file order, so a deletion reaches what was read above it and later
    // lines can add the same names anew.
    const std::string text =
        "Windows Registry Editor Version 5.00\n"
        "[HKEY_CURRENT_USER\\A]\n"
        "\"keep\"=dword:00000001\n"
        "\"drop\"=dword:00000002\n"
        "@=\"default\"\n"
        "[HKEY_CURRENT_USER\\A\\B]\n"
        "\"x\"=dword:00000003\n"
        "[HKEY_CURRENT_USER\\A\\B\\C]\n"
        "[HKEY_CURRENT_USER\\A\\BC]\n"
        "\"sibling\"=dword:00000004\n"
        "[HKEY_CURRENT_USER\\A]\n"
        "\"DROP\"=-\n"         // names compare without case
        "@=-\n"                // the default value
        "\"never there\"=-\n"  // nothing to delete
        "[-HKEY_CURRENT_USER\\a\\b]\n"
        "\"ignored\"=dword:00000005\n"  // a value listed under a deleted key
        "[-HKEY_CURRENT_USER\\Never\\There]\n"
        "[HKEY_CURRENT_USER\\A\\B]\n"  // added again after its deletion
        "\"y\"=dword:00000006\n";
    std::string error;
    const auto doc = ParseRegistry(text, &error);
    ASSERT_TRUE(doc) << error;
    const RegKeyData* a = doc->FindKey("HKEY_CURRENT_USER\\A");
    ASSERT_NE(a, nullptr);
    // Of three values in A, "drop" and the default are gone. Deleting a name that was not there is
    // no error.
    EXPECT_EQ(a->values, (std::vector<RegValueData>{Dword("keep", 1)}));
    // Deleting A\B takes its subkeys along and ignores case, as the line spells it a\b.
    EXPECT_EQ(doc->FindKey("HKEY_CURRENT_USER\\A\\B\\C"), nullptr);
    const RegKeyData* b = doc->FindKey("HKEY_CURRENT_USER\\A\\B");
    ASSERT_NE(b, nullptr);
    // Neither "x" from before the deletion nor "ignored" comes back when the key is added again.
    EXPECT_EQ(b->values, (std::vector<RegValueData>{Dword("y", 6)}));
    // A\BC begins with the same letters as A\B but does not lie below it, so a plain prefix match
    // would wrongly remove it.
    const RegKeyData* sibling = doc->FindKey("HKEY_CURRENT_USER\\A\\BC");
    ASSERT_NE(sibling, nullptr);
    EXPECT_EQ(sibling->values, (std::vector<RegValueData>{Dword("sibling", 4)}));
}

TEST(RegistryFormat, BlankTextIsAnEmptyRegistry) {
    // Blank text needs no header, so an empty file counts as an empty registry and not as a
    // failure. A lone comment is refused in the test below.
    for (const char* text : {"", "\n\n", "  \r\n"}) {
        const auto doc = ParseRegistry(text);
        ASSERT_TRUE(doc) << text;
        EXPECT_TRUE(doc->keys.empty());
    }
}

TEST(RegistryFormat, RefusesWhatIsNotARegistryFile) {
    // Where the fault is meant to lie further down, a valid header and key come first, so that the
    // refusal can be traced to the line in question. A dword takes at most eight digits and a hex
    // byte at most two, hence 123456789 and 100.
    const char* const bad[] = {
        "hello world\n",
        "; only a comment\n",
        "REGEDIT5\n[HKEY_CURRENT_USER\\A]\n",
        "REGEDIT4\n\"x\"=dword:1\n",                           // value before any key
        "REGEDIT4\n[HKEY_CURRENT_USER\\A\n",                   // key line without ]
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x=dword:1\n",     // unterminated name
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"a\\b\"\n",  // unknown escape
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"abc\n",     // unterminated text
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"a\" b\n",   // text after the text
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=dword:123456789\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=dword:xyz\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:1,2g\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:100\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex(:01\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,\\\n",  // continuation at the end
        "REGEDIT4\n[-]\n",                                      // deletion without a key
        "Windows Registry Editor Version 4.00\n[HKEY_CURRENT_USER\\A]\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\" dword:1\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\nTrigger=dword:1\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"Trig",  // cut in the middle of a line
    };
    for (const char* text : bad) {
        // Declared inside the loop, so a message left by the previous text cannot satisfy the
        // check.
        std::string error;
        EXPECT_FALSE(ParseRegistry(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
}  // namespace ostrel
