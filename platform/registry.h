// The current user's registry (HKEY_CURRENT_USER only), kept in one text file
// per user: ${XDG_CONFIG_HOME:-~/.config}/Ostrel/registry.reg in the regedit
// export format (registry_format.h). The calls behave as the registry calls
// do: opening a missing key fails, creating a key creates it (and its
// parents) at once, a query copies the value's bytes into the caller's buffer
// and fails when the value is missing or longer than the room given; a
// REG_DWORD is 4 bytes little-endian, a REG_SZ is the UTF-8 text plus its
// terminating zero byte. HKEY_CURRENT_USER\Software always exists.
//
// Every call reads the file afresh, so programs sharing it see each other's
// values. Every change takes an advisory lock (flock on registry.reg.lock),
// re-reads the file, changes only the caller's key or value and replaces the
// file whole (CWholeFileWriter: temporary file, fsync, rename, fsync of the
// folder): two programs writing at once lose nothing, and a crash leaves the
// old or the new file, never half of one. File mode 0600, folders 0700. A
// file that cannot be parsed is moved aside to registry.reg.bad-<time>, named
// in one message box, and the registry then starts empty. A file with values
// (or keys) that cannot be decoded (registry_format.h) is copied as it is to
// registry.reg.bad-<time> and stored again without them; one message box
// names them and the copy, and the rest of the settings load.
//
// RegistryKey is a move-only handle that owns no file resource; closing it
// (or destroying it) only marks it closed. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry_format.h"

namespace ostrel {

enum class RegStatus {
    Success,
    NotFound,  // key or value missing
    MoreData,  // the value is longer than the caller's buffer
    Failure,   // the file cannot be read or written, or the handle is closed
};

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() = default;
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // The root of the hive, always open.
    static const RegistryKey& CurrentUser();

    bool IsOpen() const { return m_open; }
    // Path below HKEY_CURRENT_USER ("" for the hive itself), e.g. "Software\Ostrel".
    const std::string& Path() const { return m_path; }

private:
    friend RegStatus RegOpen(const RegistryKey&, std::string_view, RegistryKey&);
    friend RegStatus RegCreate(const RegistryKey&, std::string_view, RegistryKey&);
    friend void RegClose(RegistryKey&);
    RegistryKey(std::string path) : m_path(std::move(path)), m_open(true) {}

    std::string m_path;
    bool m_open = false;
};

// Opens an existing key below parent (subKey "" opens parent again).
RegStatus RegOpen(const RegistryKey& parent, std::string_view subKey, RegistryKey& result);
// Opens the key below parent, creating it and its missing parents first.
RegStatus RegCreate(const RegistryKey& parent, std::string_view subKey, RegistryKey& result);
// Copies the value into data (room: *size bytes) and sets *size to the
// value's length and *type (when not null) to its type. With data null only
// the length and type are returned. Too little room: MoreData, *size = length.
RegStatus RegQuery(const RegistryKey& key, std::string_view name, std::uint32_t* type, void* data,
                   std::uint32_t* size);
// Stores size bytes under name with the given type (replacing any value).
RegStatus RegSet(const RegistryKey& key, std::string_view name, std::uint32_t type,
                 const void* data, std::uint32_t size);
void RegClose(RegistryKey& key);

// Convenience forms of RegSet for the two types the programs store.
RegStatus RegSetDword(const RegistryKey& key, std::string_view name, std::uint32_t value);
RegStatus RegSetText(const RegistryKey& key, std::string_view name, std::string_view text);

// Reads a value of at most 4 bytes over value (little-endian), as the
// programs read their numbers: the stored type is not examined, and a
// shorter value replaces only its own bytes, as a raw copy would.
RegStatus RegQueryDword(const RegistryKey& key, std::string_view name, std::uint32_t& value);

// Reads one value of the file as it is, for a tool that must change
// nothing: no lock, no write, an unreadable file is neither moved aside nor
// reported in a box. keyPath is below HKEY_CURRENT_USER. NotFound when the
// file, the key or the value is missing; Failure when the file cannot be
// read or parsed. data receives the value's bytes, *type (when not null)
// its type.
RegStatus RegPeek(std::string_view keyPath, std::string_view name, std::uint32_t* type,
                  std::string& data);

// ${XDG_CONFIG_HOME:-~/.config}/Ostrel/registry.reg, from the environment now.
std::string RegistryFilePath();

}  // namespace ostrel
