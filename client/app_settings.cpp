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
    auto value = static_cast<std::uint32_t>(field);
    if (RegQueryDword(key, name, value) != RegStatus::Success) return false;
    field = static_cast<T>(value);
    return true;
}

}  // namespace

CAppSettings::CAppSettings() = default;
CAppSettings::~CAppSettings() = default;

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
    return 0;
}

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
    // The key closes with its handle.
}

}  // namespace ostrel::client
