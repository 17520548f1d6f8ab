#include "server/settings/app_settings.h"

#include <algorithm>
#include <cstdint>

#include "platform/message_box.h"
#include "platform/registry.h"

namespace ostrel {
namespace {

constexpr const char* kProgramKey = "Software\\Ostrel\\Halvane";
constexpr std::uint32_t kTextRoom = 255;  // bytes for a text, with its terminating zero

void ShowError(const std::string& text, const char* caption = kDefaultErrorCaption) {
    ShowMessageBox(text, caption, MbIcon::None, MbButtons::Ok);
}

// Reads a 4-byte value into field; the stored type is not examined. A shorter
// value replaces only its own bytes (little-endian), as a raw copy would.
RegStatus QueryDword(const RegistryKey& key, const char* name, std::int32_t& field) {
    const auto current = static_cast<std::uint32_t>(field);
    std::uint8_t buf[4] = {
        static_cast<std::uint8_t>(current), static_cast<std::uint8_t>(current >> 8),
        static_cast<std::uint8_t>(current >> 16), static_cast<std::uint8_t>(current >> 24)};
    std::uint32_t size = sizeof buf;
    const RegStatus status = RegQuery(key, name, nullptr, buf, &size);
    if (status != RegStatus::Success) return status;
    field = static_cast<std::int32_t>(buf[0] | (buf[1] << 8) | (buf[2] << 16) |
                                      (static_cast<std::uint32_t>(buf[3]) << 24));
    return RegStatus::Success;
}

bool ReadDword(const RegistryKey& key, const char* name, std::int32_t& field) {
    return QueryDword(key, name, field) == RegStatus::Success;
}

// A value that a registry written before it existed lacks: when missing it
// keeps its default and is stored now, without a box.
bool ReadLaterDword(const RegistryKey& key, const char* name, std::int32_t& field) {
    switch (QueryDword(key, name, field)) {
        case RegStatus::Success:
            return true;
        case RegStatus::NotFound:
            if (RegSetDword(key, name, static_cast<std::uint32_t>(field)) == RegStatus::Success)
                return true;
            ShowError(std::string("ERROR! SaveToReg::CreateStandardReg::") + name);
            return false;
        default:
            ShowError(std::string("ERROR! LoadFromReg::") + name);
            return false;
    }
}

RegStatus QueryText(const RegistryKey& key, const char* name, std::string& field) {
    char buf[kTextRoom];
    std::uint32_t size = kTextRoom;
    const RegStatus status = RegQuery(key, name, nullptr, buf, &size);
    if (status != RegStatus::Success) return status;
    std::size_t length = 0;
    while (length < size && buf[length] != '\0') ++length;
    field.assign(buf, length);
    return RegStatus::Success;
}

// Reads a text of at most 255 bytes with its zero; it ends at its first zero
// byte or after the bytes returned.
bool ReadText(const RegistryKey& key, const char* name, std::string& field) {
    return QueryText(key, name, field) == RegStatus::Success;
}

// A text that a registry written before it existed lacks, as ReadLaterDword.
bool ReadLaterText(const RegistryKey& key, const char* name, std::string& field) {
    switch (QueryText(key, name, field)) {
        case RegStatus::Success:
            return true;
        case RegStatus::NotFound:
            if (RegSetText(key, name, field) == RegStatus::Success) return true;
            ShowError(std::string("ERROR! SaveToReg::CreateStandardReg::") + name);
            return false;
        default:
            ShowError(std::string("ERROR! LoadFromReg::") + name);
            return false;
    }
}

}  // namespace

CAppSettings::CAppSettings() = default;
CAppSettings::~CAppSettings() = default;

void CAppSettings::SetDBConnectStrings(const std::string& userDB, const std::string& wertDB,
                                       const std::string& logDB) {
    m_UserDB = userDB;
    m_WertDB = wertDB;
    m_LogDB = logDB;
}

int CAppSettings::GetMaxClients() const {
    return std::clamp(m_MaxClients, kMinMaxClients, kMaxMaxClients);
}

int CAppSettings::GetLogKeepDays() const {
    return std::clamp(m_LogKeepDays, 0, kMaxLogKeepDays);
}

int CAppSettings::LoadFromReg() {
    RegistryKey program;
    if (RegOpen(RegistryKey::CurrentUser(), kProgramKey, program) != RegStatus::Success) {
        ShowMessageBox(" Die Standard-Konfigurationsdaten werden in die Registry abgelegt",
                       "Die Anwendung wird erstmalig aufgerufen!", MbIcon::None, MbButtons::Ok);
        SaveToReg();
        return 1;
    }
    RegistryKey com;
    if (RegOpen(program, "COM", com) != RegStatus::Success) {
        ShowError("ERROR! LoadFromReg::hCOM");
        return 1;
    }

    struct DwordStep {
        const RegistryKey& key;
        const char* name;
        std::int32_t& field;
    };
    if (!ReadDword(program, "Trigger", m_Measurement.m_Trigger)) {
        ShowError("ERROR! LoadFromReg::Trigger");
        return 1;
    }
    if (!ReadDword(program, "ListenPort", m_ListenPort)) {
        ShowError("ERROR! LoadFromReg::ListenPort");
        return 1;
    }
    if (!ReadText(program, "UserDB", m_UserDB)) {
        ShowError("ERROR! LoadFromReg::UserDB");
        return 1;
    }
    if (!ReadText(program, "WertDB", m_WertDB)) {
        ShowError("ERROR! LoadFromReg::WertDB", "PANIK!");
        return 1;
    }
    if (!ReadText(program, "LogDB", m_LogDB)) {
        ShowError("ERROR! LoadFromReg::LogDB");
        return 1;
    }
    const DwordStep comSteps[] = {
        {com, "Interface", m_Measurement.m_Interface}, {com, "BaudRate", m_Measurement.m_BaudRate},
        {com, "ByteSize", m_Measurement.m_ByteSize},   {com, "StopBit", m_Measurement.m_StopBit},
        {com, "Parity", m_Measurement.m_Parity},
    };
    for (const auto& step : comSteps) {
        if (!ReadDword(step.key, step.name, step.field)) {
            ShowError(std::string("ERROR! LoadFromReg::") + step.name);
            return 1;
        }
    }
    // Read after the ten older values (see the header).
    if (!ReadLaterDword(program, "MaxClients", m_MaxClients)) return 1;
    if (!ReadLaterDword(program, "LogKeepDays", m_LogKeepDays)) return 1;
    if (!ReadLaterDword(program, "WebPort", m_WebPort)) return 1;
    if (!ReadLaterText(program, "WebAddress", m_WebAddress)) return 1;
    if (!ReadLaterDword(program, "TlsPort", m_TlsPort)) return 1;
    if (!ReadLaterDword(program, "PlainListen", m_PlainListen)) return 1;
    if (!ReadLaterText(program, "TlsCertFile", m_TlsCertFile)) return 1;
    if (!ReadLaterText(program, "TlsKeyFile", m_TlsKeyFile)) return 1;
    return 0;
}

void CAppSettings::SaveToReg() {
    const std::string prefix = "ERROR! SaveToReg::CreateStandardReg::";
    RegistryKey software, ostrel, halvane, com;
    if (RegOpen(RegistryKey::CurrentUser(), "Software", software) != RegStatus::Success) {
        ShowError(prefix + "hSoftware");
        return;
    }
    if (RegCreate(software, "Ostrel", ostrel) != RegStatus::Success) {
        ShowError(prefix + "hOstrel");
        return;
    }
    if (RegCreate(ostrel, "Halvane", halvane) != RegStatus::Success) {
        ShowError(prefix + "hHalvane");
        return;
    }
    if (RegCreate(halvane, "COM", com) != RegStatus::Success) {
        ShowError(prefix + "hCOM");
        return;
    }

    struct DwordStep {
        const RegistryKey& key;
        const char* name;
        const char* message;
        std::int32_t value;
    };
    const DwordStep dwords[] = {
        {com, "Interface", "Interface", m_Measurement.m_Interface},
        {com, "BaudRate", "Baudrate", m_Measurement.m_BaudRate},
        {com, "ByteSize", "ByteSize", m_Measurement.m_ByteSize},
        {com, "StopBit", "StopBit", m_Measurement.m_StopBit},
        {com, "Parity", "Parity", m_Measurement.m_Parity},
        {halvane, "Trigger", "Trigger", m_Measurement.m_Trigger},
        {halvane, "ListenPort", "ListenPort", m_ListenPort},
    };
    for (const auto& step : dwords) {
        if (RegSetDword(step.key, step.name, static_cast<std::uint32_t>(step.value)) !=
            RegStatus::Success) {
            ShowError(prefix + step.message);
            return;
        }
    }
    const std::pair<const char*, const std::string&> texts[] = {
        {"UserDB", m_UserDB}, {"WertDB", m_WertDB}, {"LogDB", m_LogDB}};
    for (const auto& [name, value] : texts) {
        if (RegSetText(halvane, name, value) != RegStatus::Success) {
            ShowError(prefix + name);
            return;
        }
    }
    // The values that came later follow the older ones.
    const std::pair<const char*, std::int32_t> later[] = {
        {"MaxClients", m_MaxClients}, {"LogKeepDays", m_LogKeepDays}, {"WebPort", m_WebPort}};
    for (const auto& [name, value] : later) {
        if (RegSetDword(halvane, name, static_cast<std::uint32_t>(value)) != RegStatus::Success) {
            ShowError(prefix + name);
            return;
        }
    }
    if (RegSetText(halvane, "WebAddress", m_WebAddress) != RegStatus::Success) {
        ShowError(prefix + "WebAddress");
        return;
    }
    const std::pair<const char*, std::int32_t> tls[] = {{"TlsPort", m_TlsPort},
                                                        {"PlainListen", m_PlainListen}};
    for (const auto& [name, value] : tls) {
        if (RegSetDword(halvane, name, static_cast<std::uint32_t>(value)) != RegStatus::Success) {
            ShowError(prefix + name);
            return;
        }
    }
    const std::pair<const char*, const std::string&> tlsFiles[] = {{"TlsCertFile", m_TlsCertFile},
                                                                   {"TlsKeyFile", m_TlsKeyFile}};
    for (const auto& [name, value] : tlsFiles) {
        if (RegSetText(halvane, name, value) != RegStatus::Success) {
            ShowError(prefix + name);
            return;
        }
    }
    // The four keys close with their handles.
}

}  // namespace ostrel
