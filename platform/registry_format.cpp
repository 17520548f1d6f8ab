/*
 * Turns registry text into a RegDocument and back without touching any file. ParseRegistry first
 * reduces either encoding to a list of UTF-8 lines, each marked if its UTF-16 was broken, then
 * walks them with a pointer to the key section that receives values. Each value line goes through
 * ReadQuoted for its name and ParseData for its bytes, and SetValue stores the result.
 * FormatRegistry runs the other way and picks for each value the shortest form that ParseData
 * turns back into the same type and bytes, so a change to a writer helper needs a matching change
 * in its reader.
 */
#include "platform/registry_format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/odbc_text.h"

namespace ostrel {
namespace {

// FormatRegistry writes this header even for a document that was read from a version 5 file. That
// matters because the header decides how hex text is read back: under this one the bytes are taken
// as they stand.
constexpr std::string_view kHeader = "REGEDIT4";
// The header of the files that regedit itself writes (in UTF-16LE).
constexpr std::string_view kHeaderVersion5 = "Windows Registry Editor Version 5.00";

// Only A to Z are folded, independent of the locale. Bytes of multi-byte UTF-8 characters pass
// unchanged, so names that differ in the case of a non-ASCII letter count as different.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns a view into the caller's text, so that text must outlive the result. Stripping '\r' here
// is what makes CRLF files work, since the lines are split at '\n' alone.
std::string_view Trim(std::string_view s) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// True when every byte sequence in s is well-formed UTF-8.
bool IsValidUtf8(const std::uint8_t* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = s[i];
        // extra is the number of continuation bytes the lead byte announces, and min is the
        // smallest code point that needs that length.
        std::size_t extra = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        // The last continuation byte would be s[i + extra], so this rejects a sequence cut off by
        // the end of the data before anything past it is read.
        if (i + extra >= n) return false;
        // The shift leaves just the payload bits of the lead byte: five, four or three for extra
        // 1, 2 or 3. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        std::uint32_t cp = c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Rejects overlong forms (C0 80 gives cp 0, below min 0x80), values past the end of
        // Unicode, and surrogates encoded as if they were characters.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// A REG_SZ that the quoted form keeps exactly: one terminating zero, no other
// zero, no line break, valid UTF-8.
bool FitsQuotedText(const RegValueData& value) {
    const auto& d = value.data;
    // ParseData adds exactly one zero after a quoted text, so data without a final zero, or with a
    // second one such as 61 00 00, would not come back the same. Such values are written as hex(1)
    // instead.
    if (value.type != kRegSz || d.empty() || d.back() != 0) return false;
    const std::size_t n = d.size() - 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (d[i] == 0 || d[i] == '\r' || d[i] == '\n') return false;
    }
    return IsValidUtf8(d.data(), n);
}

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// Reads a quoted text at the start of s (s[0] == '"'); returns the unescaped
// text and leaves s after the closing quote.
std::optional<std::string> ReadQuoted(std::string_view& s) {
    std::string text;
    std::size_t i = 1;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') break;
        if (c == '\\') {
            // The two escapes that AppendQuoted produces are the only ones accepted; a backslash
            // before any other character, or at the end, makes the text invalid.
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return std::nullopt;
            text += s[++i];
        } else {
            text += c;
        }
    }
    // The loop ran off the end without meeting a closing quote. s is still unchanged at this
    // point, as it is on each failure.
    if (i >= s.size()) return std::nullopt;
    s.remove_prefix(i + 1);
    return text;
}

std::optional<std::uint32_t> ParseHex32(std::string_view s) {
    // Eight digits are the most that fit in 32 bits, so the conversion below cannot overflow.
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    // from_chars stops quietly at the first character that is no hex digit, so the end pointer has
    // to be compared as well: "12g" would otherwise pass as 0x12.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view s) {
    std::vector<std::uint8_t> bytes;
    s = Trim(s);
    // An empty list is valid and means zero bytes; AppendHex writes "hex:" with nothing after it
    // for such a value.
    if (s.empty()) return bytes;
    while (true) {
        const std::size_t comma = s.find(',');
        const std::string_view item = Trim(s.substr(0, comma));
        if (item.size() > 2) return std::nullopt;
        const auto v = ParseHex32(item);
        // An empty item fails in ParseHex32, so "01,,02" and a list ending in a comma are both
        // rejected.
        if (!v) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*v));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return bytes;
}

// Parses the part after '=' of a value line.
std::optional<RegValueData> ParseData(std::string_view s) {
    RegValueData value;
    if (!s.empty() && s.front() == '"') {
        const auto text = ReadQuoted(s);
        // ReadQuoted has moved s past the closing quote, so anything but blanks left in it is
        // trailing text and makes the value invalid.
        if (!text || !Trim(s).empty()) return std::nullopt;
        value.type = kRegSz;
        value.data.assign(text->begin(), text->end());
        value.data.push_back(0);
        return value;
    }
    if (StartsWithNoCase(s, "dword:")) {
        const auto v = ParseHex32(Trim(s.substr(6)));
        if (!v) return std::nullopt;
        value.type = kRegDword;
        // Lowest byte first, whatever the byte order of the machine: dword:0000002a becomes 2a 00
        // 00 00.
        for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<std::uint8_t>(*v >> (8 * i)));
        return value;
    }
    if (StartsWithNoCase(s, "hex:")) {
        value.type = kRegBinary;
        s.remove_prefix(4);
    } else if (StartsWithNoCase(s, "hex(")) {
        const std::size_t close = s.find("):");
        if (close == std::string_view::npos) return std::nullopt;
        // The type number is hexadecimal and lies between "hex(" and "):". For "hex(7):" close is
        // 5, so one character is taken from position 4.
        const auto type = ParseHex32(s.substr(4, close - 4));
        if (!type) return std::nullopt;
        value.type = *type;
        s.remove_prefix(close + 2);
    } else {
        return std::nullopt;
    }
    auto bytes = ParseHexBytes(s);
    if (!bytes) return std::nullopt;
    value.data = std::move(*bytes);
    return value;
}

// Combines the bytes by hand, so neither the machine's byte order nor the alignment of bytes
// matters. An odd last byte would be ignored; both callers reject odd lengths first.
std::u16string Utf16LeUnits(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                         (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return units;
}

// Whether every surrogate in units is part of a pair.
bool SurrogatesPaired(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
        const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
        // A valid low half is skipped together with its high half below, so one that is met here
        // has no partner.
        if (low) return false;
        if (!high) continue;
        if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
        ++i;
    }
    return true;
}

// A line of the file as UTF-8; undecodable when its UTF-16 held a lone
// surrogate (shown as U+FFFD).
struct Line {
    std::string text;
    bool undecodable = false;
};

// UTF-16LE text (after its byte-order mark) as lines of UTF-8; nullopt for
// an odd number of bytes.
std::optional<std::vector<Line>> Utf16LeLines(std::string_view bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    const std::u16string units = Utf16LeUnits(bytes);
    std::vector<Line> lines;
    std::u16string_view rest = units;
    while (!rest.empty()) {
        // The search is for a whole 16-bit unit, not a byte, because 0x0A also occurs as half of
        // other characters: U+010A is stored as 0A 01.
        const std::size_t nl = rest.find(u'\n');
        const std::u16string_view line = rest.substr(0, nl);
        // Pairing is checked line by line, so one broken character costs a single key or value and
        // not the whole file.
        lines.push_back({odbc::Utf16ToUtf8(line), !SurrogatesPaired(line)});
        if (nl == std::u16string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return lines;
}

// The data of a text value in a version 5 file (UTF-16LE, zero units kept
// as zero bytes) as UTF-8; nullopt for an odd number of bytes or a lone
// surrogate.
std::optional<std::vector<std::uint8_t>> Utf16LeDataToUtf8(const std::vector<std::uint8_t>& data) {
    if (data.size() % 2 != 0) return std::nullopt;
    const std::u16string units =
        Utf16LeUnits(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    // Checked before the conversion, so damaged text is reported to the caller and not stored with
    // replacement characters in it.
    if (!SurrogatesPaired(units)) return std::nullopt;
    const std::string utf8 = odbc::Utf16ToUtf8(units);
    return std::vector<std::uint8_t>(utf8.begin(), utf8.end());
}

// Types whose data regedit 5 writes as UTF-16LE text.
bool IsTextType(std::uint32_t type) {
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// Removes the key and every key below it.
void DeleteKeyTree(RegDocument& doc, std::string_view path) {
    // The backslash test keeps siblings that merely share a prefix: deleting "A\B" removes "A\B\C"
    // but leaves "A\BC". The size test before it keeps the index in range.
    std::erase_if(doc.keys, [&](const RegKeyData& key) {
        return EqualsNoCase(key.path, path) ||
               (key.path.size() > path.size() && key.path[path.size()] == '\\' &&
                StartsWithNoCase(key.path, path));
    });
}

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        lines.push_back({std::string(text.substr(0, nl)), false});
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// column is the number of characters already on the output line, so that wrapping takes the
// value's name into account. For a name of one letter and binary data it starts at 4, becomes 8
// after "hex:" and grows by 3 per byte, so the first line breaks after 23 bytes.
void AppendHex(std::string& out, const RegValueData& value, std::size_t column) {
    char buf[16];
    if (value.type == kRegBinary) {
        out += "hex:";
        column += 4;
    } else {
        const int n = std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(value.type));
        out.append(buf, static_cast<std::size_t>(n));
        column += static_cast<std::size_t>(n);
    }
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", value.data[i]);
        out += buf;
        column += 2;
        // A break comes only after a comma and never after the last byte. The reader removes the
        // backslash and the indent and so gets the same comma-separated list again.
        if (i + 1 < value.data.size()) {
            out += ',';
            ++column;
            if (column > 76) {  // wrap long lines the way regedit does
                out += "\\\n  ";
                column = 2;
            }
        }
    }
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first, since std::equal takes no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

// The pointer leads into keys and becomes invalid when a key is added or erased.
RegKeyData* RegDocument::FindKey(std::string_view path) {
    for (auto& key : keys) {
        if (EqualsNoCase(key.path, path)) return &key;
    }
    return nullptr;
}

const RegKeyData* RegDocument::FindKey(std::string_view path) const {
    return const_cast<RegDocument*>(this)->FindKey(path);
}

// Differs from FindKey for a key that appears only as part of a longer path: with a section for
// "H\A\B" alone, "H\A" exists here although FindKey returns null for it.
bool RegDocument::KeyExists(std::string_view path) const {
    for (const auto& key : keys) {
        if (EqualsNoCase(key.path, path)) return true;
        if (key.path.size() > path.size() && key.path[path.size()] == '\\' &&
            StartsWithNoCase(key.path, path)) {
            return true;
        }
    }
    return false;
}

RegKeyData& RegDocument::AddKey(std::string_view path) {
    // Ancestors first, from the first level below the hive, as regedit lists them.
    std::size_t pos = path.find('\\');
    // For "H\A\B" the first pass adds "H\A", and the second finds no further backslash, so the
    // prefix is the whole path. The hive "H" gets no section of its own from this loop.
    while (pos != std::string_view::npos) {
        pos = path.find('\\', pos + 1);
        const std::string_view prefix = path.substr(0, pos);
        if (FindKey(prefix) == nullptr) keys.push_back(RegKeyData{std::string(prefix), {}});
    }
    if (RegKeyData* key = FindKey(path)) return *key;
    // Reached only for a path without a backslash, which the loop above skips. The returned
    // reference is valid until keys next changes.
    keys.push_back(RegKeyData{std::string(path), {}});
    return keys.back();
}

const RegValueData* FindValue(const RegKeyData& key, std::string_view name) {
    for (const auto& value : key.values) {
        if (EqualsNoCase(value.name, name)) return &value;
    }
    return nullptr;
}

// Replacing keeps the value's position and the spelling of its name. Since ParseRegistry stores
// through here, the last of several lines with the same name wins.
void SetValue(RegKeyData& key, RegValueData value) {
    for (auto& existing : key.values) {
        if (EqualsNoCase(existing.name, value.name)) {
            existing.type = value.type;
            existing.data = std::move(value.data);
            return;
        }
    }
    key.values.push_back(std::move(value));
}

std::optional<RegDocument> ParseRegistry(std::string_view text, std::string* error,
                                         std::vector<std::string>* dropped) {
    // lineNo counts from 1, and error is written on failure only, so a caller cannot tell success
    // from its content.
    const auto fail = [&](std::size_t lineNo, std::string_view why) -> std::optional<RegDocument> {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + std::string(why);
        return std::nullopt;
    };
    const auto drop = [&](std::string what) {
        if (dropped) dropped->push_back(std::move(what));
    };
    if (dropped) dropped->clear();
    // regedit writes UTF-16LE with a byte-order mark; we write UTF-8.
    std::vector<Line> lines;
    if (text.starts_with("\xFF\xFE")) {
        auto decoded = Utf16LeLines(text.substr(2));
        if (!decoded) return fail(1, "broken UTF-16 text");
        lines = std::move(*decoded);
    } else {
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        lines = SplitLines(text);
    }
    RegDocument doc;
    // Runs before the header check, so a blank file counts as an empty registry. A file with
    // nothing but comments does not, and fails at the end for want of a header.
    if (std::all_of(lines.begin(), lines.end(),
                    [](const Line& l) { return Trim(l.text).empty(); })) {
        return doc;
    }

    bool version5 = false;  // text values are UTF-16LE in hex form
    bool headerSeen = false;
    bool keySeen = false;
    RegKeyData* current = nullptr;  // null after a deleted key: its values are ignored
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t lineNo = i + 1;
        std::string_view line = Trim(lines[i].text);
        if (line.empty() || line.front() == ';') continue;
        if (!headerSeen) {
            if (line != kHeader && line != kHeaderVersion5) {
                return fail(lineNo, "REGEDIT4 expected");
            }
            headerSeen = true;
            // Depends on the header and not on the file's encoding: a version 5 file saved as
            // UTF-8 still holds UTF-16LE in its hex text values.
            version5 = line == kHeaderVersion5;
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') return fail(lineNo, "key line without ]");
            std::string_view path = line.substr(1, line.size() - 2);
            // [-path] deletes the key and its subkeys.
            const bool deletion = !path.empty() && path.front() == '-';
            if (deletion) path.remove_prefix(1);
            if (path.empty() || path.front() == '-' || path.front() == '\\' ||
                path.back() == '\\') {
                return fail(lineNo, "bad key name");
            }
            // Kept apart from current, which is also null after a deleted or undecodable key.
            // Values there are skipped, while values before the first key line are an error.
            keySeen = true;
            if (lines[i].undecodable) {
                // The key and the values under it are left out.
                drop(std::string(path));
                // With no current key, dropValue stays silent too, so the values below are covered
                // by the one entry for their key.
                current = nullptr;
                continue;
            }
            if (deletion) {
                DeleteKeyTree(doc, path);
                current = nullptr;
                continue;
            }
            // A section that appears twice is merged into the first one. Missing ancestors are not
            // added, so the document keeps just the sections listed in the file.
            current = doc.FindKey(path);
            if (current == nullptr) {
                doc.keys.push_back(RegKeyData{std::string(path), {}});
                current = &doc.keys.back();
            }
            continue;
        }
        if (!keySeen) return fail(lineNo, "value outside a key");
        RegValueData value;
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (line.front() == '"') {
            // ReadQuoted moves line past the name, so an '=' inside the quotes is not mistaken for
            // the separator.
            const auto name = ReadQuoted(line);
            if (!name) return fail(lineNo, "bad value name");
            value.name = *name;
        } else {
            return fail(lineNo, "unrecognised line");
        }
        line = Trim(line);
        if (line.empty() || line.front() != '=') return fail(lineNo, "= expected");
        std::string data(Trim(line.substr(1)));
        bool undecodable = lines[i].undecodable;
        if (data == "-") {
            if (undecodable) continue;  // nothing to name: the value is not there
            // "name"=- deletes the value.
            if (current != nullptr) {
                std::erase_if(current->values, [&](const RegValueData& v) {
                    return EqualsNoCase(v.name, value.name);
                });
            }
            continue;
        }
        // Hex lists may continue on the next lines after a trailing backslash.
        while (!data.empty() && data.back() == '\\' && data.find('"') == std::string::npos) {
            // "hex:01,02,\" followed by "  03" becomes "hex:01,02,03". The shared index i moves
            // along, so the outer loop goes on after the last joined line, while lineNo keeps
            // naming the first.
            data.pop_back();
            if (++i >= lines.size()) return fail(lineNo, "continuation at end of file");
            data += Trim(lines[i].text);
            undecodable = undecodable || lines[i].undecodable;
        }
        const auto dropValue = [&](const std::string& name) {
            if (current != nullptr) drop(current->path + "\\" + (name.empty() ? "@" : name));
        };
        // Comes before ParseData, so a damaged value is left out by itself, where a parse error
        // would reject the whole file.
        if (undecodable) {
            dropValue(value.name);
            continue;
        }
        // Also done when current is null: malformed data under a deleted key still fails the file.
        auto parsed = ParseData(data);
        if (!parsed) return fail(lineNo, "bad value data");
        parsed->name = std::move(value.name);
        // regedit 5 writes text values in hex form as UTF-16LE.
        if (version5 && IsTextType(parsed->type) && data.front() != '"') {
            // For example, hex(1):41,00,00,00 is stored as the bytes 41 00. Quoted text is
            // excluded above because it is already UTF-8.
            auto utf8 = Utf16LeDataToUtf8(parsed->data);
            if (!utf8) {
                dropValue(parsed->name);
                continue;
            }
            parsed->data = std::move(*utf8);
        }
        if (current != nullptr) SetValue(*current, std::move(*parsed));
    }
    if (!headerSeen) return fail(1, "REGEDIT4 expected");
    return doc;
}

std::string FormatRegistry(const RegDocument& document) {
    std::string out(kHeader);
    out += "\n\n";
    char buf[32];
    for (const auto& key : document.keys) {
        out += '[';
        out += key.path;
        out += "]\n";
        for (const auto& value : key.values) {
            const std::size_t lineStart = out.size();
            if (value.name.empty()) {
                out += '@';
            } else {
                AppendQuoted(out, value.name);
            }
            out += '=';
            // A REG_DWORD of another length cannot be written as eight digits, so it falls through
            // to hex(4) and keeps its exact bytes.
            if (value.type == kRegDword && value.data.size() == 4) {
                // The top byte is cast before the shift because as a plain int a value of 0x80 or
                // more would run into the sign bit.
                const std::uint32_t v = value.data[0] | (value.data[1] << 8) |
                                        (value.data[2] << 16) |
                                        (static_cast<std::uint32_t>(value.data[3]) << 24);
                std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v));
                out += buf;
            } else if (FitsQuotedText(value)) {
                // Leaves out the terminating zero, which ParseData adds again. FitsQuotedText has
                // made sure that there is one, so the size is at least 1.
                AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                                   value.data.size() - 1));
            } else {
                AppendHex(out, value, out.size() - lineStart);
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

}  // namespace ostrel
