/*
 * Checks the state message and the discovery messages by parsing their JSON back and comparing
 * field by field. The state test runs three sets of values, each with its own sources and expected
 * numbers, through MqttStateJson in a fixed time zone. A second test covers the call without
 * values. The discovery test compares each message by position with a table, then checks that ids
 * and names are unique.
 */
#include "server/mqtt/mqtt_payloads.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <set>

#include "tests/support/scoped_time_zone.h"

namespace ostrel {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Broken text yields
// an empty object, so the caller's checks fail as well, and the text itself is in the failure
// message.
QJsonObject Parse(const std::string& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    EXPECT_TRUE(doc.isObject()) << text;
    return doc.object();
}

constexpr float kNaN = kMissingFloat;

// Takes the values in the order of the expected arrays and rearranges them for the constructor,
// which starts with the wind. The minimum goes in as the 9th argument and the maximum as the 14th;
// the zeros fill arguments these tests do not look at.
CMeasuredData Values(float temperature, float pressure, float humidity, std::int32_t rain,
                     float speed, float direction, std::uint8_t fluctuation, float tMin,
                     float tMax) {
    return CMeasuredData(direction, fluctuation, speed, temperature, pressure, humidity, rain, 0,
                         tMin, 0, 0, 0, 0, tMax, 0, 0, 0);
}

QuantitySources AllFrom(ValueSource source) {
    QuantitySources sources;
    sources.fill(source);
    return sources;
}

// Each quantity in its unit, null when missing, with its source; the time
// with the zone's offset.
TEST(MqttPayloadsTest, StateCarriesValuesSourcesAndTime) {
    // Fixes the local zone, so the expected offset does not depend on the machine the test runs
    // on.
    test::ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        const char* name;
        CMeasuredData values;
        QuantitySources sources;
        // temperature, air_pressure, humidity, precipitation, wind_speed,
        // wind_direction, wind_fluctuation, temperature_min, temperature_max;
        // NaN = null.
        double expected[9];
    };
    // The three wind quantities come from one source and the rest from another, so a mix-up of
    // indices in "sources" would show.
    QuantitySources mixed = AllFrom(ValueSource::Upload);
    mixed[static_cast<std::size_t>(Quantity::WindSpeed)] = ValueSource::Station;
    mixed[static_cast<std::size_t>(Quantity::WindDirection)] = ValueSource::Station;
    mixed[static_cast<std::size_t>(Quantity::WindFluctuation)] = ValueSource::Station;
    // Marks the wind as not measured. For the fluctuation this is the only sign of a missing
    // value.
    QuantitySources noWind = AllFrom(ValueSource::Radio);
    for (const Quantity q :
         {Quantity::WindSpeed, Quantity::WindDirection, Quantity::WindFluctuation})
        noWind[static_cast<std::size_t>(q)] = ValueSource::None;
    const double n = std::nan("");
    // In "wind missing" the fluctuation is passed as 0, a valid number, and becomes null only
    // through its source. In "rain missing" the marker makes the value null while its source is
    // still named, and the direction 0 stays a real value.
    const Case cases[] = {
        {"all measured",
         Values(21.3f, 1013.2f, 55.5f, 12, 18.4f, 247.5f, 2, -3.1f, 24.9f),
         mixed,
         {21.3, 1013.2, 55.5, 12, 18.4, 247.5, 2, -3.1, 24.9}},
        {"wind missing",
         Values(-0.5f, 990, 100, 0, kNaN, kNaN, 0, kNaN, 3),
         noWind,
         {-0.5, 990, 100, 0, n, n, n, n, 3}},
        {"rain missing",
         Values(5, 1000, 80, kMissingPrecipitation, 3, 0, 1, 1, 9),
         AllFrom(ValueSource::Simulation),
         {5, 1000, 80, n, 3, 0, 1, 1, 9}},
    };
    // In the same order as Case::expected; the loop below pairs the two by index.
    const char* const keys[] = {"temperature",      "air_pressure",    "humidity",
                                "precipitation",    "wind_speed",      "wind_direction",
                                "wind_fluctuation", "temperature_min", "temperature_max"};
    // 2026-07-01 12:00:00 UTC
    const std::int64_t time = 1782907200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject state = Parse(MqttStateJson(&c.values, c.sources, time));
        // 12:00 UTC is 14:00 in Berlin in July, when summer time puts the zone two hours ahead.
        EXPECT_EQ(state["time"].toString(), "2026-07-01T14:00:00+02:00");
        for (std::size_t i = 0; i < 9; ++i) {
            SCOPED_TRACE(keys[i]);
            // A missing value must be present as null. Reading an absent key would not give null
            // but undefined, and this check names the key that is lacking.
            ASSERT_TRUE(state.contains(keys[i]));
            if (std::isnan(c.expected[i])) {
                EXPECT_TRUE(state[keys[i]].isNull());
            } else {
                ASSERT_TRUE(state[keys[i]].isDouble());
                // Compared exactly, without a tolerance. This holds only because floats go through
                // their shortest text: 21.3f simply widened to double would be 21.299999237060547
                // and fail.
                EXPECT_EQ(state[keys[i]].toDouble(), c.expected[i]);
            }
        }
        const QJsonObject sources = state["sources"].toObject();
        // One source for each of the seven quantities; the minimum and maximum have values but no
        // source.
        EXPECT_EQ(sources.size(), 7);
        for (const Quantity q : kAllQuantities) {
            const char* source = SourceKey(c.sources[static_cast<std::size_t>(q)]);
            if (source == nullptr) {
                EXPECT_TRUE(sources[QuantityKey(q)].isNull()) << QuantityKey(q);
            } else {
                EXPECT_EQ(sources[QuantityKey(q)].toString(), source) << QuantityKey(q);
            }
        }
    }
}

// The sources passed in are all Station, yet they must come out null: without values there is
// nothing a source could stand for.
TEST(MqttPayloadsTest, StateWithoutValuesIsAllNull) {
    const QJsonObject state = Parse(MqttStateJson(nullptr, AllFrom(ValueSource::Station), 0));
    // The zone is not fixed in this test, so the text for time 0 can differ between machines; it
    // only has to be there.
    EXPECT_FALSE(state["time"].toString().isEmpty());
    EXPECT_EQ(state.size(), 11);  // time, nine values, sources
    for (auto it = state.begin(); it != state.end(); ++it) {
        if (it.key() == "time" || it.key() == "sources") continue;
        EXPECT_TRUE(it.value().isNull()) << it.key().toStdString();
    }
    for (const QJsonValue v : state["sources"].toObject()) EXPECT_TRUE(v.isNull());
}

// Every name differs from its default, so a value that was built in rather than taken from
// MqttNames would be noticed. The topic has two levels to show that a slash is carried through
// unchanged.
TEST(MqttPayloadsTest, DiscoveryDescribesEveryEntityOfOneDevice) {
    MqttNames names;
    names.topic = "wetter/halvane";
    names.discoveryPrefix = "ha";
    names.nodeId = "halvane_vm";
    names.expireAfterSeconds = 900;
    names.swVersion = "1.0.0";
    const std::vector<MqttMessage> messages = MqttDiscoveryMessages(names);
    // Stops here on a wrong count, because the loop below uses the message index to read a table
    // of 11 rows.
    ASSERT_EQ(messages.size(), 11u);

    struct Expected {
        const char* topic;
        const char* deviceClass;  // "" = none
        const char* unit;         // "" = none
        const char* stateClass;   // "" = none (binary sensors)
        const char* stateTopic;
        const char* valueTemplate;
    };
    // Rows follow the order in which the messages are built: first the sensors in table order,
    // then the two warnings. A new or moved sensor has to be entered here at the same place.
    const Expected expected[] = {
        {"ha/sensor/halvane_vm/temperature/config", "temperature", "°C", "measurement",
         "wetter/halvane/state", "{{ value_json.temperature }}"},
        {"ha/sensor/halvane_vm/air_pressure/config", "atmospheric_pressure", "hPa", "measurement",
         "wetter/halvane/state", "{{ value_json.air_pressure }}"},
        {"ha/sensor/halvane_vm/humidity/config", "humidity", "%", "measurement",
         "wetter/halvane/state", "{{ value_json.humidity }}"},
        {"ha/sensor/halvane_vm/precipitation/config", "precipitation", "mm", "total_increasing",
         "wetter/halvane/state", "{{ value_json.precipitation }}"},
        {"ha/sensor/halvane_vm/wind_speed/config", "wind_speed", "km/h", "measurement",
         "wetter/halvane/state", "{{ value_json.wind_speed }}"},
        {"ha/sensor/halvane_vm/wind_direction/config", "", "°", "measurement",
         "wetter/halvane/state", "{{ value_json.wind_direction }}"},
        {"ha/sensor/halvane_vm/wind_fluctuation/config", "", "", "measurement",
         "wetter/halvane/state", "{{ value_json.wind_fluctuation }}"},
        {"ha/sensor/halvane_vm/temperature_min/config", "temperature", "°C", "measurement",
         "wetter/halvane/state", "{{ value_json.temperature_min }}"},
        {"ha/sensor/halvane_vm/temperature_max/config", "temperature", "°C", "measurement",
         "wetter/halvane/state", "{{ value_json.temperature_max }}"},
        {"ha/binary_sensor/halvane_vm/storm/config", "safety", "", "",
         "wetter/halvane/warning/storm", "{{ value }}"},
        {"ha/binary_sensor/halvane_vm/black_ice/config", "safety", "", "",
         "wetter/halvane/warning/black_ice", "{{ value }}"},
    };
    std::set<QString> uniqueIds;
    std::set<QString> names_;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.topic);
        EXPECT_EQ(messages[i].topic, e.topic);
        const QJsonObject config = Parse(messages[i].payload);
        // Only the warnings have no state class, so an empty one in the table marks a binary
        // sensor.
        const bool binary = e.stateClass[0] == '\0';
        EXPECT_FALSE(config["name"].toString().isEmpty());
        names_.insert(config["name"].toString());
        uniqueIds.insert(config["unique_id"].toString());
        EXPECT_TRUE(config["unique_id"].toString().startsWith("halvane_vm_"));
        EXPECT_EQ(config["state_topic"].toString(), e.stateTopic);
        EXPECT_EQ(config["value_template"].toString(), e.valueTemplate);
        EXPECT_EQ(config["availability_topic"].toString(), "wetter/halvane/availability");
        EXPECT_EQ(config["device_class"].toString(), e.deviceClass);
        // toString gives an empty string for an absent key too, so the comparison above cannot
        // tell the two apart. This one requires the key to be left out where the table has "".
        EXPECT_EQ(config.contains("device_class"), e.deviceClass[0] != '\0');
        EXPECT_EQ(config["unit_of_measurement"].toString(), QString::fromUtf8(e.unit));
        EXPECT_EQ(config.contains("unit_of_measurement"), e.unit[0] != '\0');
        EXPECT_EQ(config["state_class"].toString(), e.stateClass);
        if (binary) {
            // Warnings are published only when a cycle changes them; with an expiry they would
            // turn unavailable in between.
            EXPECT_FALSE(config.contains("expire_after"));
            EXPECT_EQ(config["payload_on"].toString(), "ON");
            EXPECT_EQ(config["payload_off"].toString(), "OFF");
        } else {
            // The 900 comes from names; the default would be 180.
            EXPECT_EQ(config["expire_after"].toInteger(), 900);
        }
        const QJsonObject device = config["device"].toObject();
        // The device block is checked in every message, as one differing identifier would split
        // the entities over two devices.
        EXPECT_EQ(device["identifiers"].toArray(), QJsonArray{"halvane_vm"});
        EXPECT_EQ(device["name"].toString(), "Halvane");
        EXPECT_FALSE(device["model"].toString().isEmpty());
        EXPECT_EQ(device["sw_version"].toString(), "1.0.0");
    }
    // A set drops duplicates, so equal sizes mean that no two of the entities share a unique id,
    // and likewise no two share a display name.
    EXPECT_EQ(uniqueIds.size(), messages.size());
    EXPECT_EQ(names_.size(), messages.size());
}

}  // namespace
}  // namespace ostrel
