/*
 * Converts text one code point at a time, with char32_t as the common middle form. Bytes go
 * through ToUnicode and AppendUtf8; UTF-8 goes through NextCodePoint and ToCp1252. Both directions
 * use the one table kHigh, which is what makes every byte survive the round trip. NextCodePoint
 * advances by at least one byte on any input, so the loops that call it always end.
 */
#include "common/cp1252.h"

#include <array>
#include <cstdint>

namespace ostrel {
namespace {

// Unicode code points of the bytes 0x80..0x9F; the other bytes map to the
// code point of the same value (Latin-1). The undefined bytes 0x81, 0x8D,
// 0x8F, 0x90 and 0x9D map to the C1 controls of the same value.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t ToUnicode(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) return kHigh[b - 0x80];
    return b;
}

// Splits cp into groups of six bits behind a lead byte that tells the length: U+20AC gives E2 82
// AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The Windows-1252 byte of cp; false when there is none.
bool ToCp1252(char32_t cp, char& byte) {
    // 0x80 to 0x9F is left out here because those code points must go through the table: U+0081 is
    // found there, but U+0080 is not and has no byte.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        byte = static_cast<char>(cp);
        return true;
    }
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == cp) {
            // The index is the offset from 0x80, so the euro sign at index 0 gives the byte 0x80.
            byte = static_cast<char>(0x80 + i);
            return true;
        }
    }
    return false;
}

char FromUnicode(char32_t cp) {
    char byte = '?';
    return ToCp1252(cp, byte) ? byte : '?';
}

// Decodes one UTF-8 sequence at s[i]; malformed input yields U+FFFD and
// advances by one byte.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    // The caller must make sure that i is inside s.
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // i + extra is the index of the last byte needed, so a sequence cut off by the end of the text
    // is caught before it is read.
    if (i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so that a good character after it is not lost: C3 41
            // gives U+FFFD and then "A".
            ++i;
            return 0xFFFD;
        }
        // For E2 82 AC, cp starts as 2, becomes 0x82 and ends as 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    i += extra + 1;
    return cp;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view cp1252) {
    std::string out;
    // Only a lower bound, as one byte can grow to three in UTF-8.
    out.reserve(cp1252.size());
    for (char c : cp1252) AppendUtf8(out, ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) out.push_back(FromUnicode(NextCodePoint(utf8, i)));
    return out;
}

std::string FirstNonCp1252Character(std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = NextCodePoint(utf8, i);
        char byte = 0;
        // U+FFFD is also what a malformed sequence decodes to; neither can be sent.
        if (!ToCp1252(cp, byte)) {
            std::string out;
            // Encoded from the decoded value, not copied from the input, so a malformed byte comes
            // back as valid UTF-8 that can be displayed.
            AppendUtf8(out, cp);
            return out;
        }
    }
    return {};
}

std::string NonCp1252RefusalText(const std::string& character) {
    return "Das Zeichen „" + character +
           "“ kann nicht verwendet werden.\nBenutzernamen und Passwörter dürfen nur Zeichen des "
           "Zeichensatzes Windows-1252 enthalten (Umlaute, ß und € sind erlaubt).";
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200,
            // which is U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A half without its partner is no character, so it is replaced, and the unit after it
            // is still handled on its own.
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace ostrel
