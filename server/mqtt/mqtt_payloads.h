// The texts Halvane publishes over MQTT, built without a broker: the state
// message of one cycle, the Home Assistant discovery configurations and the
// default node id. Topics are under the MqttTopic setting ("<topic>/state",
// "<topic>/availability", "<topic>/warning/<storm|black_ice>"); discovery
// configurations under "<prefix>/sensor/<node>/<quantity>/config" and
// "<prefix>/binary_sensor/<node>/<storm|black_ice>/config". Values are in
// °C, hPa, %, km/h, degrees and whole millimetres; a missing one is JSON
// null. Pure functions apart from the local time zone; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/measured_quantity.h"
#include "common/records.h"

namespace ostrel {

// What the discovery configurations name.
struct MqttNames {
    std::string topic = "halvane";                  // MqttTopic
    std::string discoveryPrefix = "homeassistant";  // MqttDiscoveryPrefix
    std::string nodeId;                             // MqttNodeId
    std::int64_t expireAfterSeconds = 180;          // three acquisition periods
    std::string swVersion;                          // the program's version
};

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool operator==(const MqttMessage&) const = default;
};

// The warning kinds with a topic of their own: "storm", "black_ice".
enum class MqttWarning : std::uint8_t { Storm, BlackIce };
const char* MqttWarningKey(MqttWarning warning);

// {"time": ISO 8601 local time with offset, "<quantity>": value or null, ...,
// "temperature_min", "temperature_max" (the 24-hour minimum and maximum),
// "sources": {"<quantity>": "station"|"upload"|"radio"|"simulation"|null}}
// for the seven quantities. A float that is NaN, a precipitation of
// kMissingPrecipitation and a fluctuation whose source is None are null.
// Without values (null) every quantity is null.
std::string MqttStateJson(const CMeasuredData* values, const QuantitySources& sources,
                          std::int64_t time);

// The discovery messages (retained): nine sensors (the seven quantities,
// temperature_min, temperature_max) and two binary sensors (storm,
// black_ice), all naming one device.
std::vector<MqttMessage> MqttDiscoveryMessages(const MqttNames& names);

}  // namespace ostrel
