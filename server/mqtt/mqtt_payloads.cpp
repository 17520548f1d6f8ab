/*
 * Turns measured values and names into the JSON texts that go out over MQTT. MqttStateJson writes
 * one object per cycle with a value and a source for each quantity. MqttDiscoveryMessages walks
 * two constant tables and describes each entry to Home Assistant, including the template that
 * picks its value out of that state object. The two sides meet only through the key strings, so a
 * key in kSensors has to equal the one MqttStateJson writes.
 */
#include "server/mqtt/mqtt_payloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>

#include "platform/time_text.h"

namespace ostrel {
namespace {

// A float as the double its shortest text reads as, so that 21.3f comes out
// as 21.3 and not as 21.299999237060547.
QJsonValue FloatValue(float value) {
    // JSON has no notation for NaN or infinity, so a missing float has to become null here.
    if (!std::isfinite(value)) return QJsonValue(QJsonValue::Null);
    char text[32];
    // The shortest text of a float is far below 32 characters, so ec needs no check. to_chars
    // writes no terminating zero; end marks where the text stops.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    double result = 0;
    std::from_chars(text, end, result);
    return result;
}

// SourceKey gives nullptr for a source without a name, which becomes null in the message.
QJsonValue SourceValue(ValueSource source) {
    const char* key = SourceKey(source);
    return key == nullptr ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromUtf8(key));
}

// The array is indexed by the numeric value of Quantity, so its layout depends on the order of
// that enum.
ValueSource SourceOf(const QuantitySources& sources, Quantity q) {
    return sources[static_cast<std::size_t>(q)];
}

// A missing value shows in three ways: floats are NaN, precipitation has a marker value, and
// fluctuation can be recognised only by its source.
QJsonValue QuantityValue(const CMeasuredData& v, const QuantitySources& sources, Quantity q) {
    switch (q) {
        case Quantity::Temperature:
            return FloatValue(v.GetTemperature());
        case Quantity::AirPressure:
            return FloatValue(v.GetAirPressure());
        case Quantity::Humidity:
            return FloatValue(v.GetHumidity());
        case Quantity::Precipitation:
            if (IsMissing(v.GetPrecipitation())) return QJsonValue(QJsonValue::Null);
            return v.GetPrecipitation();
        case Quantity::WindSpeed:
            return FloatValue(v.GetWindSpeed());
        case Quantity::WindDirection:
            return FloatValue(v.GetWindDirection());
        case Quantity::WindFluctuation:
            // A class number on the wire with no marker of its own.
            if (SourceOf(sources, q) == ValueSource::None) return QJsonValue(QJsonValue::Null);
            return v.GetWindFluctuation();
    }
    return QJsonValue(QJsonValue::Null);
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// QJsonObject keeps its keys sorted, so the order in which callers insert them does not affect the
// text.
std::string Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The key ends up in the configuration topic, the unique id and the value template, so changing
// one makes Home Assistant see a different entity.
struct SensorSpec {
    const char* key;
    const char* name;
    const char* deviceClass;  // nullptr: none
    const char* unit;         // nullptr: none
    const char* stateClass;
};

// Precipitation is a day's rain, which grows and then starts again; total_increasing makes Home
// Assistant take a drop as a new start. The other entries can go up and down freely.
constexpr SensorSpec kSensors[] = {
    {"temperature", "Temperatur", "temperature", "°C", "measurement"},
    {"air_pressure", "Luftdruck", "atmospheric_pressure", "hPa", "measurement"},
    {"humidity", "Luftfeuchtigkeit", "humidity", "%", "measurement"},
    {"precipitation", "Niederschlag", "precipitation", "mm", "total_increasing"},
    {"wind_speed", "Windgeschwindigkeit", "wind_speed", "km/h", "measurement"},
    // Older Home Assistant versions know no device class for a direction.
    {"wind_direction", "Windrichtung", nullptr, "°", "measurement"},
    {"wind_fluctuation", "Windschwankung", nullptr, nullptr, "measurement"},
    {"temperature_min", "Temperatur-Minimum (24 h)", "temperature", "°C", "measurement"},
    {"temperature_max", "Temperatur-Maximum (24 h)", "temperature", "°C", "measurement"},
};

struct WarningSpec {
    MqttWarning warning;
    const char* name;
};

constexpr WarningSpec kWarnings[] = {
    {MqttWarning::Storm, "Sturm-Warnung"},
    {MqttWarning::BlackIce, "Glatteis-Warnung"},
};

}  // namespace

// Any value other than Storm gives "black_ice", so a further warning kind needs its own branch
// here as well as a row in kWarnings.
const char* MqttWarningKey(MqttWarning warning) {
    return warning == MqttWarning::Storm ? "storm" : "black_ice";
}

std::string MqttStateJson(const CMeasuredData* values, const QuantitySources& sources,
                          std::int64_t time) {
    QJsonObject state;
    QJsonObject sourceObject;
    state["time"] = Text(FormatIsoLocalTime(static_cast<std::time_t>(time), true));
    // Missing values are written as null and not left out, so the templates from the discovery
    // messages find their key in every state message.
    for (const Quantity q : kAllQuantities) {
        state[QuantityKey(q)] =
            values == nullptr ? QJsonValue(QJsonValue::Null) : QuantityValue(*values, sources, q);
        sourceObject[QuantityKey(q)] =
            values == nullptr ? QJsonValue(QJsonValue::Null) : SourceValue(SourceOf(sources, q));
    }
    // The 24-hour extremes are not among kAllQuantities, so they are added by hand and have no
    // entry under "sources".
    state["temperature_min"] =
        values == nullptr ? QJsonValue(QJsonValue::Null) : FloatValue(values->GetTemperatureMin());
    state["temperature_max"] =
        values == nullptr ? QJsonValue(QJsonValue::Null) : FloatValue(values->GetTemperatureMax());
    state["sources"] = sourceObject;
    return Compact(state);
}

std::vector<MqttMessage> MqttDiscoveryMessages(const MqttNames& names) {
    const QString availability = Text(names.topic + "/availability");
    QJsonObject device;
    // The same identifiers go into every message; by them Home Assistant groups all entities under
    // one device.
    device["identifiers"] = QJsonArray{Text(names.nodeId)};
    device["name"] = "Halvane";
    device["manufacturer"] = "Ostrel";
    device["model"] = "Halvane Wetterstation";
    device["sw_version"] = Text(names.swVersion);

    // Builds the part that sensors and warnings share. It returns a new object each time, so what
    // one entity adds does not leak into the next. For node "halvane_vm" and key "storm" the
    // unique id is "halvane_vm_storm".
    const auto common = [&](const std::string& key, const char* name) {
        QJsonObject config;
        config["name"] = QString::fromUtf8(name);
        config["unique_id"] = Text(names.nodeId + "_" + key);
        config["availability_topic"] = availability;
        config["device"] = device;
        return config;
    };

    std::vector<MqttMessage> messages;
    for (const SensorSpec& spec : kSensors) {
        QJsonObject config = common(spec.key, spec.name);
        config["state_topic"] = Text(names.topic + "/state");
        // arg replaces only %1 and leaves the braces alone: humidity gives "{{ value_json.humidity
        // }}".
        config["value_template"] = QString("{{ value_json.%1 }}").arg(spec.key);
        // Without a device class or unit the key is left out altogether, not written as an empty
        // string.
        if (spec.deviceClass != nullptr) config["device_class"] = spec.deviceClass;
        if (spec.unit != nullptr) config["unit_of_measurement"] = QString::fromUtf8(spec.unit);
        config["state_class"] = spec.stateClass;
        // Home Assistant shows a sensor as unavailable when no state arrives for this many
        // seconds. The cast picks QJsonValue's qint64 constructor, as std::int64_t can be a
        // different type of the same size.
        config["expire_after"] = static_cast<qint64>(names.expireAfterSeconds);
        messages.push_back(
            {names.discoveryPrefix + "/sensor/" + names.nodeId + "/" + spec.key + "/config",
             Compact(config)});
    }
    for (const WarningSpec& spec : kWarnings) {
        const std::string key = MqttWarningKey(spec.warning);
        QJsonObject config = common(key, spec.name);
        // Retained and changed only by the cycles: no expiry.
        config["state_topic"] = Text(names.topic + "/warning/" + key);
        // Each warning has a topic of its own that carries plain text, not JSON. The template
        // passes it through, so the publisher has to send exactly the ON or OFF given below.
        config["value_template"] = "{{ value }}";
        config["payload_on"] = "ON";
        config["payload_off"] = "OFF";
        config["device_class"] = "safety";
        messages.push_back(
            {names.discoveryPrefix + "/binary_sensor/" + names.nodeId + "/" + key + "/config",
             Compact(config)});
    }
    return messages;
}

}  // namespace ostrel
