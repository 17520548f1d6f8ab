// The text form of the registry file (the regedit export format): a first
// line "REGEDIT4", key lines "[HKEY_CURRENT_USER\Software\...]", and values
// "name"=dword:0000002a, "name"="text" (\\ and \" escaped) or
// "name"=hex(N):01,02,... . Blank lines and ";" comments are accepted, as are
// CRLF line ends and hex lines continued with a trailing backslash. Files
// that regedit itself writes read as well: the header "Windows Registry
// Editor Version 5.00", UTF-16LE text with its byte-order mark (or UTF-8,
// with or without one), and the deletion forms "name"=- (the value is gone)
// and [-HKEY_...\Key] (the key and its subkeys are gone; values listed under
// it are ignored). In a version 5 file the text values that regedit writes
// in hex form (hex(1), hex(2) and hex(7): text, expandable text, list of
// texts) are UTF-16LE and are read as UTF-8 text like every other text
// here; in a REGEDIT4 file their bytes are taken as they are.
// A value whose text cannot be decoded (a lone UTF-16 surrogate in its line
// or in its hex(1/2/7) data, or an odd number of such bytes) is left out
// and named, as is a key whose line cannot be decoded (with its values);
// the rest of the file is read.
// FormatRegistry writes every value so that ParseRegistry gives back the same
// types and bytes; nothing read is lost on writing. Pure functions, no I/O,
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Value types, numbered as the registry numbers them.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

struct RegValueData {
    std::string name;  // "" is the key's default value ("@" in the file)
    std::uint32_t type = kRegNone;
    std::vector<std::uint8_t> data;
    bool operator==(const RegValueData&) const = default;
};

struct RegKeyData {
    std::string path;                  // full path with its hive, e.g. "HKEY_CURRENT_USER\Software"
    std::vector<RegValueData> values;  // in file order
    bool operator==(const RegKeyData&) const = default;
};

// The whole file: keys in file order. Key paths and value names compare
// without regard to ASCII case, as the registry compares them.
struct RegDocument {
    std::vector<RegKeyData> keys;

    RegKeyData* FindKey(std::string_view path);
    const RegKeyData* FindKey(std::string_view path) const;
    // True when the key has a section or any key below it has one.
    bool KeyExists(std::string_view path) const;
    // Adds a section for the key and for each missing ancestor below the hive.
    RegKeyData& AddKey(std::string_view path);
    bool operator==(const RegDocument&) const = default;
};

const RegValueData* FindValue(const RegKeyData& key, std::string_view name);
void SetValue(RegKeyData& key, RegValueData value);

bool EqualsNoCase(std::string_view a, std::string_view b);

// The parsed document, or nullopt when the text is not a registry file
// (error names the first offending line). An empty or blank text is an
// empty document. dropped receives what was left out, in file order: a
// value as "<key path>\<name>" ("@" for the default value), a key as its
// path (undecodable characters shown as U+FFFD).
std::optional<RegDocument> ParseRegistry(std::string_view text, std::string* error = nullptr,
                                         std::vector<std::string>* dropped = nullptr);
std::string FormatRegistry(const RegDocument& document);

}  // namespace ostrel
