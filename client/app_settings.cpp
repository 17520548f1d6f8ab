#include "client/app_settings.h"

#include <string>

#include "platform/message_box.h"
#include "platform/registry.h"

namespace ostrel::client {
namespace {

void ShowError(const std::string& text, const char* caption = kDefaultErrorCaption) {
    ShowMessageBox(text, caption, MbIcon::None, MbButtons::Ok);
}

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
    if (RegOpen(RegistryKey::CurrentUser(), "Software\\Ostrel\\Perolin", key) !=
        RegStatus::Success) {
        ShowMessageBox(" Die Standard-Konfigurationsdaten werden in die Registry abgelegt",
                       "Die Anwendung wird erstmalig aufgerufen!", MbIcon::None, MbButtons::Ok);
        SaveToReg();
        return 1;
    }
    if (!ReadDword(key, "Port", m_Port)) {
        ShowError("ERROR! LoadFromReg::Port");
        return 1;
    }
    if (!ReadDword(key, "IpAdresse", m_IpAdresse)) {
        ShowError("ERROR! LoadFromReg::IpAdresse", "PANIK!");
        return 1;
    }
    if (!ReadDword(key, "Trigger", m_Trigger)) {
        ShowError("ERROR! LoadFromReg::Trigger");
        return 1;
    }
    return 0;
}

void CAppSettings::SaveToReg() {
    const std::string prefix = "ERROR! SaveToReg::CreateStandardReg::";
    RegistryKey software, ostrel, perolin;
    if (RegOpen(RegistryKey::CurrentUser(), "Software", software) != RegStatus::Success) {
        ShowError(prefix + "hSoftware");
        return;
    }
    if (RegCreate(software, "Ostrel", ostrel) != RegStatus::Success) {
        ShowError(prefix + "hOstrel");
        return;
    }
    if (RegCreate(ostrel, "Perolin", perolin) != RegStatus::Success) {
        ShowError(prefix + "hPerolin");
        return;
    }
    if (RegSetDword(perolin, "Port", static_cast<std::uint32_t>(m_Port)) != RegStatus::Success) {
        ShowError(prefix + "Port");
        return;
    }
    if (RegSetDword(perolin, "IpAdresse", m_IpAdresse) != RegStatus::Success) {
        ShowError(prefix + "IpAdresse");
        return;
    }
    if (RegSetDword(perolin, "Trigger", static_cast<std::uint32_t>(m_Trigger)) !=
        RegStatus::Success) {
        ShowError(prefix + "Trigger");
        return;
    }
    // The three keys close with their handles.
}

}  // namespace ostrel::client
