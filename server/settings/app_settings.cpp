/*
 * Moves the server's settings between the registry and the fields of CAppSettings. Loading and
 * saving both go value by value and stop at the first failure, without undoing what was done
 * before it. Ten older values and the COM key must exist once the program key does; a later value
 * that is missing is stored from its field, so an older registry completes itself while loading.
 * When the program key cannot be opened, loading saves the present fields instead and still
 * reports 1. The two limiting getters leave the stored numbers as they are.
 */
#include "server/settings/app_settings.h"

#include <algorithm>
#include <cstdint>

#include "platform/message_box.h"
#include "platform/program_key.h"
#include "platform/registry.h"

namespace ostrel {
namespace {

// A text that brings its terminating zero thus has room for 254 bytes of its own.
constexpr std::uint32_t kTextRoom = 255;  // bytes for a text, with its terminating zero

// RegQueryDword into a signed field.
RegStatus QueryDword(const RegistryKey& key, const char* name, std::int32_t& field) {
    // The field's present value goes in, so a query that writes nothing leaves the field
    // unchanged; ReadLaterDword relies on this for its default. The casts keep the bits: -1 goes
    // out as 0xFFFFFFFF and comes back as -1.
    auto value = static_cast<std::uint32_t>(field);
    const RegStatus status = RegQueryDword(key, name, value);
    field = static_cast<std::int32_t>(value);
    return status;
}

// A missing value counts as a failure here, like any other status; the caller shows the box.
bool ReadDword(const RegistryKey& key, const char* name, std::int32_t& field) {
    return QueryDword(key, name, field) == RegStatus::Success;
}

// A value that a registry written before it existed lacks: when missing it
// keeps its default and is stored now, without a box.
bool ReadLaterDword(const RegistryKey& key, const char* name, std::int32_t& field) {
    // True means that the field can be used, whether it was read or just stored. On false the box
    // has been shown already, so the caller only has to return.
    switch (QueryDword(key, name, field)) {
        case RegStatus::Success:
            return true;
        case RegStatus::NotFound:
            // The field still holds what it had before the query, and that is what gets stored.
            if (RegSetDword(key, name, static_cast<std::uint32_t>(field)) == RegStatus::Success)
                return true;
            // Named after SaveToReg because it was the writing that failed.
            ShowSettingsError(std::string("ERROR! SaveToReg::CreateStandardReg::") + name);
            return false;
        // The value may exist but could not be read, so it is not overwritten with the default.
        default:
            ShowSettingsError(std::string("ERROR! LoadFromReg::") + name);
            return false;
    }
}

// Changes the field only on success. ReadLaterText depends on that: after NotFound it stores the
// field's old text as the default.
RegStatus QueryText(const RegistryKey& key, const char* name, std::string& field) {
    char buf[kTextRoom];
    // Goes in as the room in buf and is used afterwards as the number of bytes returned.
    std::uint32_t size = kTextRoom;
    const RegStatus status = RegQuery(key, name, nullptr, buf, &size);
    if (status != RegStatus::Success) return status;
    // The scan is bound by size because a registry text need not end in a zero: "abc" in 3 bytes
    // gives length 3, "ab", a zero and "cd" give 2, and size 0 gives an empty text.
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
            ShowSettingsError(std::string("ERROR! SaveToReg::CreateStandardReg::") + name);
            return false;
        default:
            ShowSettingsError(std::string("ERROR! LoadFromReg::") + name);
            return false;
    }
}

}  // namespace

CAppSettings::CAppSettings() = default;
CAppSettings::~CAppSettings() = default;

// Changes the fields only; the registry keeps the old strings until SaveToReg runs.
void CAppSettings::SetDBConnectStrings(const std::string& userDB, const std::string& wertDB,
                                       const std::string& logDB) {
    m_UserDB = userDB;
    m_WertDB = wertDB;
    m_LogDB = logDB;
}

// Limited on reading, not on loading: the field keeps the number from the registry, and SaveToReg
// writes that number back unchanged.
int CAppSettings::GetMaxClients() const {
    return std::clamp(m_MaxClients, kMinMaxClients, kMaxMaxClients);
}

// A negative number counts as 0, so -5 gives 0; a number above the maximum gives the maximum.
int CAppSettings::GetLogKeepDays() const {
    return std::clamp(m_LogKeepDays, 0, kMaxLogKeepDays);
}

// Returns 0 when every value was read or stored, else 1. After a 1 the fields before the failing
// step hold registry values and those after it still hold what they had.
int CAppSettings::LoadFromReg() {
    RegistryKey program;
    if (!OpenProgramKey("Halvane", program)) {
        // Writes the present fields so that a later load finds the key. The result is 1 even if
        // the saving succeeds, so the caller cannot tell this case from a failure by the number.
        SaveToReg();
        return 1;
    }
    RegistryKey com;
    // Unlike the program key, a missing COM key is not created here: it ends the load with a box.
    if (RegOpen(program, "COM", com) != RegStatus::Success) {
        ShowSettingsError("ERROR! LoadFromReg::hCOM");
        return 1;
    }

    // The references bind each row to its key and its field, so reading a step fills the setting
    // in place.
    struct DwordStep {
        const RegistryKey& key;
        const char* name;
        std::int32_t& field;
    };
    if (!ReadDword(program, "Trigger", m_Measurement.m_Trigger)) {
        ShowSettingsError("ERROR! LoadFromReg::Trigger");
        return 1;
    }
    if (!ReadDword(program, "ListenPort", m_ListenPort)) {
        ShowSettingsError("ERROR! LoadFromReg::ListenPort");
        return 1;
    }
    if (!ReadText(program, "UserDB", m_UserDB)) {
        ShowSettingsError("ERROR! LoadFromReg::UserDB");
        return 1;
    }
    if (!ReadText(program, "WertDB", m_WertDB)) {
        ShowSettingsError("ERROR! LoadFromReg::WertDB", "PANIK!");
        return 1;
    }
    if (!ReadText(program, "LogDB", m_LogDB)) {
        ShowSettingsError("ERROR! LoadFromReg::LogDB");
        return 1;
    }
    const DwordStep comSteps[] = {
        {com, "Interface", m_Measurement.m_Interface}, {com, "BaudRate", m_Measurement.m_BaudRate},
        {com, "ByteSize", m_Measurement.m_ByteSize},   {com, "StopBit", m_Measurement.m_StopBit},
        {com, "Parity", m_Measurement.m_Parity},
    };
    // The name serves both as the registry value and as the end of the box text.
    for (const auto& step : comSteps) {
        if (!ReadDword(step.key, step.name, step.field)) {
            ShowSettingsError(std::string("ERROR! LoadFromReg::") + step.name);
            return 1;
        }
    }
    // Read after the ten older values (see the header).
    if (!ReadLaterDword(program, "MaxClients", m_MaxClients)) return 1;
    // No box here or in the lines below, as the helper has shown it. A failure also leaves the
    // values after it neither read nor stored; the next load tries them again.
    if (!ReadLaterDword(program, "LogKeepDays", m_LogKeepDays)) return 1;
    if (!ReadLaterDword(program, "WebPort", m_WebPort)) return 1;
    if (!ReadLaterText(program, "WebAddress", m_WebAddress)) return 1;
    // The measured-value sources, later still.
    if (!ReadLaterDword(program, "StationPort", m_Sources.stationPort)) return 1;
    // Each call takes its default from the field itself, so a field must hold its default before
    // the load.
    if (!ReadLaterText(program, "StationKey", m_Sources.stationKey)) return 1;
    if (!ReadLaterText(program, "StationPassword", m_Sources.stationPassword)) return 1;
    if (!ReadLaterText(program, "Rtl433Command", m_Sources.rtl433Command)) return 1;
    if (!ReadLaterText(program, "Rtl433Sensor", m_Sources.rtl433Sensor)) return 1;
    // ---- MQTT: later than the sources.
    if (!ReadLaterText(program, "MqttHost", m_Mqtt.m_Host)) return 1;
    if (!ReadLaterDword(program, "MqttPort", m_Mqtt.m_Port)) return 1;
    if (!ReadLaterText(program, "MqttUser", m_Mqtt.m_User)) return 1;
    if (!ReadLaterText(program, "MqttPassword", m_Mqtt.m_Password)) return 1;
    if (!ReadLaterDword(program, "MqttTls", m_Mqtt.m_Tls)) return 1;
    if (!ReadLaterText(program, "MqttCaFile", m_Mqtt.m_CaFile)) return 1;
    if (!ReadLaterText(program, "MqttTopic", m_Mqtt.m_Topic)) return 1;
    if (!ReadLaterText(program, "MqttDiscoveryPrefix", m_Mqtt.m_DiscoveryPrefix)) return 1;
    if (!ReadLaterText(program, "MqttNodeId", m_Mqtt.m_NodeId)) return 1;
    // A new setting belongs in this later group: read with ReadDword or ReadText, it would make
    // every registry that lacks it fail to load.
    if (!ReadLaterDword(program, "TlsPort", m_TlsPort)) return 1;
    if (!ReadLaterDword(program, "PlainListen", m_PlainListen)) return 1;
    if (!ReadLaterText(program, "TlsCertFile", m_TlsCertFile)) return 1;
    if (!ReadLaterText(program, "TlsKeyFile", m_TlsKeyFile)) return 1;
    return 0;
}

// Returns nothing: a failure shows in its box only, and the values written before it stay. The
// next load then finds the program key and takes the reading path.
void CAppSettings::SaveToReg() {
    const std::string prefix = "ERROR! SaveToReg::CreateStandardReg::";
    RegistryKey halvane, com;
    // Returns without a box of its own, unlike the failures below.
    if (!CreateProgramKey("Halvane", halvane)) return;
    if (RegCreate(halvane, "COM", com) != RegStatus::Success) {
        ShowSettingsError(prefix + "hCOM");
        return;
    }

    // The message is kept apart from the name because the two differ in one row: the value is
    // BaudRate, the box says Baudrate.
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
    // The older values go first, since LoadFromReg cannot fill them in: if one is missing after a
    // broken save, the next load fails on it.
    for (const auto& step : dwords) {
        if (RegSetDword(step.key, step.name, static_cast<std::uint32_t>(step.value)) !=
            RegStatus::Success) {
            ShowSettingsError(prefix + step.message);
            return;
        }
    }
    // The pairs refer to the member strings without copying them.
    const std::pair<const char*, const std::string&> texts[] = {
        {"UserDB", m_UserDB}, {"WertDB", m_WertDB}, {"LogDB", m_LogDB}};
    for (const auto& [name, value] : texts) {
        if (RegSetText(halvane, name, value) != RegStatus::Success) {
            ShowSettingsError(prefix + name);
            return;
        }
    }
    // The values that came later follow the older ones.
    const std::pair<const char*, std::int32_t> later[] = {
        {"MaxClients", m_MaxClients}, {"LogKeepDays", m_LogKeepDays}, {"WebPort", m_WebPort}};
    // From here on a broken save does less harm: the next load stores the missing values from its
    // fields.
    for (const auto& [name, value] : later) {
        if (RegSetDword(halvane, name, static_cast<std::uint32_t>(value)) != RegStatus::Success) {
            ShowSettingsError(prefix + name);
            return;
        }
    }
    if (RegSetText(halvane, "WebAddress", m_WebAddress) != RegStatus::Success) {
        ShowSettingsError(prefix + "WebAddress");
        return;
    }
    // The measured-value sources.
    if (RegSetDword(halvane, "StationPort", static_cast<std::uint32_t>(m_Sources.stationPort)) !=
        RegStatus::Success) {
        ShowSettingsError(prefix + "StationPort");
        return;
    }
    const std::pair<const char*, const std::string&> sourceTexts[] = {
        {"StationKey", m_Sources.stationKey},
        {"StationPassword", m_Sources.stationPassword},
        {"Rtl433Command", m_Sources.rtl433Command},
        {"Rtl433Sensor", m_Sources.rtl433Sensor}};
    // Empty texts are written too, so that the value exists and the next load need not add it.
    for (const auto& [name, value] : sourceTexts) {
        if (RegSetText(halvane, name, value) != RegStatus::Success) {
            ShowSettingsError(prefix + name);
            return;
        }
    }
    // ---- MQTT, after the sources.
    const std::pair<const char*, const std::string&> mqttTexts[] = {
        {"MqttHost", m_Mqtt.m_Host},         {"MqttUser", m_Mqtt.m_User},
        {"MqttPassword", m_Mqtt.m_Password}, {"MqttCaFile", m_Mqtt.m_CaFile},
        {"MqttTopic", m_Mqtt.m_Topic},       {"MqttDiscoveryPrefix", m_Mqtt.m_DiscoveryPrefix},
        {"MqttNodeId", m_Mqtt.m_NodeId}};
    // Texts before numbers here, while LoadFromReg mixes them; values are found by name, so the
    // two orders need not agree.
    for (const auto& [name, value] : mqttTexts) {
        if (RegSetText(halvane, name, value) != RegStatus::Success) {
            ShowSettingsError(prefix + name);
            return;
        }
    }
    const std::pair<const char*, std::int32_t> mqttDwords[] = {{"MqttPort", m_Mqtt.m_Port},
                                                               {"MqttTls", m_Mqtt.m_Tls}};
    for (const auto& [name, value] : mqttDwords) {
        if (RegSetDword(halvane, name, static_cast<std::uint32_t>(value)) != RegStatus::Success) {
            ShowSettingsError(prefix + name);
            return;
        }
    }
    const std::pair<const char*, std::int32_t> tls[] = {{"TlsPort", m_TlsPort},
                                                        {"PlainListen", m_PlainListen}};
    // A setting added to LoadFromReg needs its row in one of these tables as well, or a change to
    // it would not be saved.
    for (const auto& [name, value] : tls) {
        if (RegSetDword(halvane, name, static_cast<std::uint32_t>(value)) != RegStatus::Success) {
            ShowSettingsError(prefix + name);
            return;
        }
    }
    const std::pair<const char*, const std::string&> tlsFiles[] = {{"TlsCertFile", m_TlsCertFile},
                                                                   {"TlsKeyFile", m_TlsKeyFile}};
    // The last step: once both are written, each value that LoadFromReg asks for is in the
    // registry.
    for (const auto& [name, value] : tlsFiles) {
        if (RegSetText(halvane, name, value) != RegStatus::Success) {
            ShowSettingsError(prefix + name);
            return;
        }
    }
    // The four keys close with their handles.
}

}  // namespace ostrel
