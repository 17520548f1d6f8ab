/*
 * Moves the client's settings between the member fields and the program's registry key. Loading
 * fills the fields value by value, and when the key can't be opened it writes the current field
 * values out instead. Both directions stop at the first failure of a required step, so what was
 * already read or written stays in place.
 */
#include "client/app_settings.h"

#include <string>

#include "platform/message_box.h"
#include "platform/program_key.h"
#include "platform/registry.h"

namespace ostrel::client {
namespace {

// RegQueryDword into a field of 4 bytes; false when it fails.
template <typename T>
bool ReadDword(const RegistryKey& key, const char* name, T& field) {
    // The query works on a 32-bit copy, so a failed read leaves the field untouched, whatever its
    // type T.
    auto value = static_cast<std::uint32_t>(field);
    if (RegQueryDword(key, name, value) != RegStatus::Success) return false;
    field = static_cast<T>(value);
    return true;
}

// Reads a text of at most 255 bytes; it ends at its first zero byte.
bool ReadText(const RegistryKey& key, const char* name, std::string& field) {
    char buf[255];
    std::uint32_t size = sizeof buf;
    if (RegQuery(key, name, nullptr, buf, &size) != RegStatus::Success) return false;
    // The scan is bounded by the returned size because the stored bytes need not end in a zero:
    // four bytes "AB\0C" give length 2, while "ABCD" without a zero gives 4.
    std::size_t length = 0;
    while (length < size && buf[length] != '\0') ++length;
    field.assign(buf, length);
    return true;
}

}  // namespace

CAppSettings::CAppSettings() = default;
CAppSettings::~CAppSettings() = default;

// Returns 0 once Port, IpAdresse and Trigger have been read, otherwise 1. That includes the run
// that has just stored the defaults, so 1 doesn't always mean an error was shown.
int CAppSettings::LoadFromReg() {
    RegistryKey key;
    if (!OpenProgramKey("Perolin", key)) {
        SaveToReg();
        return 1;
    }
    if (!ReadDword(key, "Port", m_Port)) {
        ShowSettingsError("ERROR! LoadFromReg::Port");
        return 1;
    }
    if (!ReadDword(key, "IpAdresse", m_IpAdresse)) {
        ShowSettingsError("ERROR! LoadFromReg::IpAdresse", "PANIK!");
        return 1;
    }
    if (!ReadDword(key, "Trigger", m_Trigger)) {
        ShowSettingsError("ERROR! LoadFromReg::Trigger");
        return 1;
    }
    // Later values: a missing one keeps its default (see the header).
    ReadDword(key, "Tls", m_Tls);
    ReadDword(key, "TlsPort", m_TlsPort);
    ReadText(key, "TlsFingerprint", m_TlsFingerprint);
    return 0;
}

// Writes in a fixed order, and the prefix plus the value's name tells which write failed. A
// failure at Trigger, for example, leaves Port and IpAdresse stored and the Tls values unwritten.
void CAppSettings::SaveToReg() {
    const std::string prefix = "ERROR! SaveToReg::CreateStandardReg::";
    RegistryKey perolin;
    if (!CreateProgramKey("Perolin", perolin)) return;
    if (RegSetDword(perolin, "Port", static_cast<std::uint32_t>(m_Port)) != RegStatus::Success) {
        ShowSettingsError(prefix + "Port");
        return;
    }
    if (RegSetDword(perolin, "IpAdresse", m_IpAdresse) != RegStatus::Success) {
        ShowSettingsError(prefix + "IpAdresse");
        return;
    }
    if (RegSetDword(perolin, "Trigger", static_cast<std::uint32_t>(m_Trigger)) !=
        RegStatus::Success) {
        ShowSettingsError(prefix + "Trigger");
        return;
    }
    if (RegSetDword(perolin, "Tls", static_cast<std::uint32_t>(m_Tls)) != RegStatus::Success) {
        ShowSettingsError(prefix + "Tls");
        return;
    }
    if (RegSetDword(perolin, "TlsPort", static_cast<std::uint32_t>(m_TlsPort)) !=
        RegStatus::Success) {
        ShowSettingsError(prefix + "TlsPort");
        return;
    }
    if (RegSetText(perolin, "TlsFingerprint", m_TlsFingerprint) != RegStatus::Success) {
        ShowSettingsError(prefix + "TlsFingerprint");
        return;
    }
    // The three keys close with their handles.
}

}  // namespace ostrel::client
