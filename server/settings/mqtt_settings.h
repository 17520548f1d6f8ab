// The MQTT publisher's settings (Halvane key, read at the start): the
// broker (MqttHost, empty = no publisher; MqttPort), the login (MqttUser,
// MqttPassword: a secret, never logged or shown), TLS (MqttTls 0/1;
// MqttCaFile, empty = the system's store), the topic under which Halvane
// publishes (MqttTopic), Home Assistant's discovery prefix
// (MqttDiscoveryPrefix) and the node id in the discovery topics
// (MqttNodeId). A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// "halvane_" and the host name with every character outside [a-zA-Z0-9_-]
// left out.
std::string DefaultMqttNodeId(const std::string& hostName);
// The same for this machine's host name.
std::string DefaultMqttNodeId();

struct MqttSettings {
    static constexpr std::int32_t kDefaultPort = 1883;

    std::string m_Host;
    std::int32_t m_Port = kDefaultPort;
    std::string m_User;
    std::string m_Password;
    std::int32_t m_Tls = 0;
    std::string m_CaFile;
    std::string m_Topic = "halvane";
    std::string m_DiscoveryPrefix = "homeassistant";
    std::string m_NodeId = DefaultMqttNodeId();
    bool operator==(const MqttSettings&) const = default;
};

}  // namespace ostrel
