#include "client/app_settings.h"

#include <string>

#include "platform/message_box.h"
#include "platform/registry.h"

namespace ostrel::client {
namespace {

void ShowError(const std::string& text, const char* caption = kDefaultErrorCaption) {
    ShowMessageBox(text, caption, MbIcon::None, MbButtons::Ok);
}

// Reads a value of at most 4 bytes into field (little-endian); the stored type
// is not examined, and a shorter value replaces only its own bytes.
template <typename T>
bool ReadDword(const RegistryKey& key, const char* name, T& field) {
    const auto current = static_cast<std::uint32_t>(field);
    std::uint8_t buf[4] = {
        static_cast<std::uint8_t>(current), static_cast<std::uint8_t>(current >> 8),
        static_cast<std::uint8_t>(current >> 16), static_cast<std::uint8_t>(current >> 24)};
    std::uint32_t size = sizeof buf;
    if (RegQuery(key, name, nullptr, buf, &size) != RegStatus::Success) return false;
    field = static_cast<T>(buf[0] | (buf[1] << 8) | (buf[2] << 16) |
                           (static_cast<std::uint32_t>(buf[3]) << 24));
    return true;
}

// Reads a text of at most 255 bytes; it ends at its first zero byte.
bool ReadText(const RegistryKey& key, const char* name, std::string& field) {
    char buf[255];
    std::uint32_t size = sizeof buf;
    if (RegQuery(key, name, nullptr, buf, &size) != RegStatus::Success) return false;
    std::size_t length = 0;
    while (length < size && buf[length] != '\0') ++length;
    field.assign(buf, length);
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
    // Later values: a missing one keeps its default (see the header).
    ReadDword(key, "Tls", m_Tls);
    ReadDword(key, "TlsPort", m_TlsPort);
    ReadText(key, "TlsFingerprint", m_TlsFingerprint);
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
    if (RegSetDword(perolin, "Tls", static_cast<std::uint32_t>(m_Tls)) != RegStatus::Success) {
        ShowError(prefix + "Tls");
        return;
    }
    if (RegSetDword(perolin, "TlsPort", static_cast<std::uint32_t>(m_TlsPort)) !=
        RegStatus::Success) {
        ShowError(prefix + "TlsPort");
        return;
    }
    if (RegSetText(perolin, "TlsFingerprint", m_TlsFingerprint) != RegStatus::Success) {
        ShowError(prefix + "TlsFingerprint");
        return;
    }
    // The three keys close with their handles.
}

}  // namespace ostrel::client
