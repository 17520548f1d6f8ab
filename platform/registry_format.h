// The text form of the registry file (the regedit export format): a first
// line "REGEDIT4", key lines "[HKEY_CURRENT_USER\Software\...]", and values
// "name"=dword:0000002a, "name"="text" (\\ and \" escaped) or
// "name"=hex(N):01,02,... . Blank lines and ";" comments are accepted, as are
// CRLF line ends and hex lines continued with a trailing backslash. Files
// that regedit itself writes read as well: the header "Windows Registry
// Editor Version 5.00", UTF-16LE text with its byte-order mark (or UTF-8,
// with or without one), and the deletion forms "name"=- (the value is gone)
// and [-HKEY_...\Key] (the key and its subkeys are gone; values listed under
// it are ignored).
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
// empty document.
std::optional<RegDocument> ParseRegistry(std::string_view text, std::string* error = nullptr);
std::string FormatRegistry(const RegDocument& document);

}  // namespace ostrel
