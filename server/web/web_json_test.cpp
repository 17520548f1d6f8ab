#include "server/web/web_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <sstream>

#include "server/web/web_test_support.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/web_sample.h"

namespace ostrel {
namespace {

using test::ExpectInt;
using test::HistoryReply;
using test::Parse;
using test::ValuesReply;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every value of a value reply, as a desktop client receives it, is in
// /api/current: the edge values of a float, non-finite values as null.
TEST(WebJsonTest, CurrentCarriesEveryValueOfTheValueReply) {
    test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const CMeasuredData cases[] = {
        {90, 2, 12.5f, -3, 1013.25f, 80, 4, 1.5f, -4.25f, 990.5f, 30, 0, 30.5f, 31, 1030.75f, 99.5f,
         12},
        {360.5f, 255, 0.1f, -0.0f, std::numeric_limits<float>::max(), 1e-7f,
         std::numeric_limits<std::int32_t>::min(), kNaN, kInf, -kInf,
         std::numeric_limits<float>::denorm_min(), std::numeric_limits<std::int32_t>::max(),
         -std::numeric_limits<float>::max(), 3.4028e38f, 22.500002f, 1.0f / 3, -2},
    };
    for (const CMeasuredData& values : cases) {
        const CMeasuredData v = ValuesReply(values);
        const auto snapshot = MakeWebSnapshot(&values, 1700000000, std::nullopt, {}, {},
                                              test::AllFrom(ValueSource::Station));
        const QJsonObject json = Parse(CurrentJson(*snapshot));
        EXPECT_EQ(json["Timestamp"].toString(), "2023-11-14T23:13:20+01:00");
        EXPECT_EQ(json["Zeittext"].toString(), "14.11.2023  23:13:20");
        test::ExpectValuesCarry(json["Werte"].toObject(), v, test::AllFrom(ValueSource::Station));
        const QJsonObject warning = json["Warnung"].toObject();
        EXPECT_TRUE(warning["Typ"].isNull());
        EXPECT_TRUE(warning["Zeit"].isNull());
        EXPECT_EQ(warning["Zeile"].toString(), "No Warnings");
    }
}

TEST(WebJsonTest, CurrentWithoutValuesAndWithAWarning) {
    test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const auto snapshot = MakeWebSnapshot(nullptr, 1782900000, WebWarning{2, 1782899990}, {}, {});
    const QJsonObject json = Parse(CurrentJson(*snapshot));
    EXPECT_EQ(json["Timestamp"].toString(), "2026-07-01T12:00:00+02:00");
    EXPECT_TRUE(json["Werte"].isNull());
    const QJsonObject warning = json["Warnung"].toObject();
    ExpectInt(warning["Typ"], 2, "Typ");
    EXPECT_EQ(warning["Zeit"].toString(), "2026-07-01T11:59:50+02:00");
    EXPECT_EQ(warning["Zeile"].toString(), "ACHTUNG!! Sturm-Warnung  (01.07.2026 11:59:50)");
    EXPECT_TRUE(json["TlsFingerprint"].isNull());  // no TLS port
}

TEST(WebJsonTest, CurrentNamesTheTlsCertificatesFingerprint) {
    WebCounters counters;
    counters.tlsFingerprint = "0A:1B:2C";
    const auto snapshot = MakeWebSnapshot(nullptr, 1782900000, std::nullopt, {}, counters);
    EXPECT_EQ(Parse(CurrentJson(*snapshot))["TlsFingerprint"].toString(), "0A:1B:2C");
}

// Each value's source in "Quellen", keyed as in "Werte"; a missing value is
// null (the fluctuation, which has no marker on the wire, by its source).
TEST(WebJsonTest, CurrentGivesSourcesAndMissingValuesAsNull) {
    const CMeasuredData mixed(kNaN, 2, 12.5f, -3, 1013.25f, 80, kMissingPrecipitation, kNaN, -4.25f,
                              990.5f, 30, kMissingPrecipitation, kNaN, 31, 1030.75f, 99.5f,
                              kMissingPrecipitation);
    QuantitySources mixedSources;
    mixedSources.fill(ValueSource::None);
    mixedSources[static_cast<std::size_t>(Quantity::Temperature)] = ValueSource::Upload;
    mixedSources[static_cast<std::size_t>(Quantity::AirPressure)] = ValueSource::Radio;
    mixedSources[static_cast<std::size_t>(Quantity::Humidity)] = ValueSource::Simulation;
    mixedSources[static_cast<std::size_t>(Quantity::WindSpeed)] = ValueSource::Station;
    struct Case {
        const char* name;
        const CMeasuredData* values;
        QuantitySources sources;
        std::map<QString, QJsonValue> quellen;
    };
    const CMeasuredData plain(90, 1, 3, 4, 1000, 50, 6, 1, 2, 990, 40, 0, 5, 6, 1010, 60, 7);
    const Case cases[] = {
        {"every value from the station",
         &plain,
         test::AllFrom(ValueSource::Station),
         {{"Windrichtung", "station"},
          {"Windschwankung", "station"},
          {"Windsgeschwindigkeit", "station"},
          {"Temperatur", "station"},
          {"Luftdruck", "station"},
          {"Luftfeuchtigkeit", "station"},
          {"Niederschlag", "station"}}},
        {"mixed sources, wind direction, fluctuation and rain missing",
         &mixed,
         mixedSources,
         {{"Windrichtung", QJsonValue()},
          {"Windschwankung", QJsonValue()},
          {"Windsgeschwindigkeit", "station"},
          {"Temperatur", "upload"},
          {"Luftdruck", "radio"},
          {"Luftfeuchtigkeit", "simulation"},
          {"Niederschlag", QJsonValue()}}},
        {"no values",
         nullptr,
         QuantitySources{},
         {{"Windrichtung", QJsonValue()},
          {"Windschwankung", QJsonValue()},
          {"Windsgeschwindigkeit", QJsonValue()},
          {"Temperatur", QJsonValue()},
          {"Luftdruck", QJsonValue()},
          {"Luftfeuchtigkeit", QJsonValue()},
          {"Niederschlag", QJsonValue()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto snapshot =
            MakeWebSnapshot(c.values, 1700000000, std::nullopt, {}, {}, c.sources);
        const QJsonObject json = Parse(CurrentJson(*snapshot));
        const QJsonObject quellen = json["Quellen"].toObject();
        std::map<QString, QJsonValue> got;
        for (auto it = quellen.begin(); it != quellen.end(); ++it) got[it.key()] = it.value();
        EXPECT_EQ(got, c.quellen);
        if (c.values == nullptr) {
            EXPECT_TRUE(json["Werte"].isNull());
            continue;
        }
        test::ExpectValuesCarry(json["Werte"].toObject(), ValuesReply(*c.values), c.sources);
    }
    // The mixed case, key by key as a page reads it.
    const QJsonObject w =
        Parse(CurrentJson(*MakeWebSnapshot(&mixed, 0, std::nullopt, {}, {}, mixedSources)))["Werte"]
            .toObject();
    for (const char* key : {"Windrichtung", "Windrichtungsname", "Windschwankung", "Schwankung"}) {
        EXPECT_TRUE(w[key].isNull()) << key;
    }
    EXPECT_TRUE(w["Niederschlag"].toObject()["Aktuell"].isNull());
    EXPECT_TRUE(w["Niederschlag"].toObject()["Min"].isNull());
    EXPECT_TRUE(w["Niederschlag"].toObject()["Max"].isNull());
    EXPECT_TRUE(w["Windsgeschwindigkeit"].toObject()["Min"].isNull());
    EXPECT_EQ(w["Windsgeschwindigkeit"].toObject()["Aktuell"].toDouble(), 12.5);
}

// /api/history holds the rows of a history reply in its order, with the
// row's instant as an ISO time.
TEST(WebJsonTest, HistoryCarriesTheRowsOfTheHistoryReply) {
    test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // A day across the change to summer time, with gaps and a value that is no number.
    test::WebSampleDay day = test::MakeWebSampleDay(1774760400);  // 29.03.2026 07:00 CEST
    day.rows[3].m_Humidity = -kInf;
    day.rows[4].m_Precipitation = kMissingPrecipitation;
    day.rows[5].m_WindDirection = kNaN;  // its fluctuation (class 1 or more) goes with it
    day.rows[5].m_WindFluctuation = 3;
    day.rows[6].m_Precipitation = kMissingPrecipitation + 1;
    const std::vector<CHistoryEntry> wire = HistoryReply(day.rows);
    const auto snapshot = MakeWebSnapshot(&day.current, 1774760400, std::nullopt, day.rows, {});
    const QJsonArray rows = Parse(HistoryJson(*snapshot))["Zeilen"].toArray();
    test::ExpectRowsCarry(rows, wire);
    EXPECT_TRUE(rows[4].toObject()["Niederschlag"].isNull());
    EXPECT_TRUE(rows[5].toObject()["Windrichtung"].isNull());
    EXPECT_TRUE(rows[5].toObject()["Windschwankung"].isNull());
    EXPECT_EQ(rows[6].toObject()["Niederschlag"].toInteger(), kMissingPrecipitation + 1);
    // The offsets follow the clock change.
    EXPECT_TRUE(rows.first().toObject()["Timestamp"].toString().endsWith("+01:00"));
    EXPECT_TRUE(rows.last().toObject()["Timestamp"].toString().endsWith("+02:00"));
    EXPECT_EQ(Parse(HistoryJson(*MakeWebSnapshot(nullptr, 0, std::nullopt, {}, {})))["Zeilen"]
                  .toArray()
                  .size(),
              0);
}

// The metrics as a scraper reads them: every sample after its family's HELP
// and TYPE lines, names and values as Prometheus' text format has them.
std::map<std::string, std::string> Samples(const std::string& text) {
    std::map<std::string, std::string> samples;
    std::map<std::string, std::string> types;
    std::istringstream lines(text);
    std::string line;
    bool help = false;
    while (std::getline(lines, line)) {
        if (line.rfind("# HELP ", 0) == 0) {
            help = true;
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            EXPECT_TRUE(help) << line;
            const std::string rest = line.substr(7);
            types[rest.substr(0, rest.find(' '))] = rest.substr(rest.find(' ') + 1);
            help = false;
            continue;
        }
        const std::size_t space = line.rfind(' ');
        const std::string name = line.substr(0, space);
        const std::string family = name.substr(0, name.find('{'));
        EXPECT_TRUE(types.count(family)) << "no TYPE before " << line;
        if (types[family] == "counter") {
            EXPECT_TRUE(family.ends_with("_total")) << family;
        }
        samples[name] = line.substr(space + 1);
    }
    EXPECT_TRUE(text.ends_with('\n'));
    return samples;
}

TEST(WebJsonTest, MetricsInPrometheusTextFormat) {
    const CMeasuredData values(90, 2, 12.5f, -0.2f, 1013.25f, kNaN, -4, 1.5f, -4.25f, 990.5f, 30, 0,
                               30.5f, 31, 1030.75f, 99.5f, 12);
    WebCounters counters = test::SampleCounters(12345678901234);
    counters.stationUp = true;
    QuantitySources sources = test::AllFrom(ValueSource::Station);
    sources[static_cast<std::size_t>(Quantity::Temperature)] = ValueSource::Upload;
    sources[static_cast<std::size_t>(Quantity::AirPressure)] = ValueSource::Radio;
    sources[static_cast<std::size_t>(Quantity::Precipitation)] = ValueSource::Simulation;
    sources[static_cast<std::size_t>(Quantity::Humidity)] = ValueSource::None;
    const auto snapshot =
        MakeWebSnapshot(&values, 1700000060, WebWarning{1, 1700000050}, {}, counters, sources);
    // The missing humidity has no sample and no source.
    std::map<std::string, std::string> expected = {
        {"halvane_wind_direction_degrees", "90"},
        {"halvane_wind_fluctuation_degrees", "45"},
        {"halvane_wind_speed", "12.5"},
        {"halvane_temperature", "-0.2"},
        {"halvane_air_pressure", "1013.25"},
        {"halvane_precipitation", "-4"},
        {"halvane_values_timestamp_seconds", "1700000060"},
        {"halvane_warning", "1"},
        {"halvane_clients", "3"},
        {"halvane_pending_writes{queue=\"rows\"}", "4"},
        {"halvane_pending_writes{queue=\"log_lines\"}", "5"},
        {"halvane_pending_writes{queue=\"warnings\"}", "6"},
        {"halvane_database_errors_total", "7"},
        {"halvane_requests_total", "12345678901234"},
        {"halvane_last_stored_row_timestamp_seconds", "1700000000"},
        {"halvane_station_up", "1"},
        {"halvane_http_requests_total", "41"},
        {"halvane_http_connections", "2"},
    };
    const std::pair<const char*, const char*> sourceOf[] = {
        {"temperature", "upload"},       {"air_pressure", "radio"}, {"humidity", nullptr},
        {"precipitation", "simulation"}, {"wind_speed", "station"}, {"wind_direction", "station"},
        {"wind_fluctuation", "station"}};
    for (const auto& [quantity, source] : sourceOf) {
        for (const std::string candidate : {"station", "upload", "radio", "simulation"}) {
            expected["halvane_value_source{quantity=\"" + std::string(quantity) + "\",source=\"" +
                     candidate + "\"}"] = source != nullptr && candidate == source ? "1" : "0";
        }
    }
    EXPECT_EQ(Samples(MetricsText(snapshot.get(), {41, 2})), expected);

    // Missing values have no sample: the precipitation marker, and the
    // fluctuation without a source (0 on the wire); a finite value beside
    // them keeps its sample, an infinite one its text.
    const CMeasuredData missing(kNaN, 0, -kInf, 2, kNaN, kNaN, kMissingPrecipitation, 0, 0, 0, 0, 0,
                                0, 0, 0, 0, 0);
    const std::map<std::string, std::string> withMissing =
        Samples(MetricsText(MakeWebSnapshot(&missing, 1, std::nullopt, {}, {}, {}).get(), {}));
    for (const char* name : {"halvane_wind_direction_degrees", "halvane_wind_fluctuation_degrees",
                             "halvane_air_pressure", "halvane_humidity", "halvane_precipitation"}) {
        EXPECT_FALSE(withMissing.count(name)) << name;
    }
    EXPECT_EQ(withMissing.at("halvane_wind_speed"), "-Inf");
    EXPECT_EQ(withMissing.at("halvane_temperature"), "2");
    EXPECT_EQ(withMissing.at("halvane_value_source{quantity=\"temperature\",source=\"station\"}"),
              "0");

    // Without values and before the first stored row: those samples are left out.
    const auto empty = MakeWebSnapshot(nullptr, 1700000060, std::nullopt, {}, {});
    const std::map<std::string, std::string> withoutValues = Samples(MetricsText(empty.get(), {}));
    EXPECT_FALSE(withoutValues.count("halvane_temperature"));
    EXPECT_FALSE(withoutValues.count("halvane_last_stored_row_timestamp_seconds"));
    EXPECT_EQ(withoutValues.at("halvane_warning"), "0");
    EXPECT_EQ(withoutValues.at("halvane_station_up"), "0");
    EXPECT_EQ(withoutValues.at("halvane_values_timestamp_seconds"), "1700000060");

    EXPECT_FALSE(withoutValues.count("halvane_mqtt_connected"));  // MQTT off

    // With the MQTT publisher: its three samples.
    WebCounters withMqtt;
    withMqtt.mqtt = WebMqttCounters{true, 1234, 2};
    const std::map<std::string, std::string> mqtt = Samples(
        MetricsText(MakeWebSnapshot(nullptr, 1700000060, std::nullopt, {}, withMqtt).get(), {}));
    EXPECT_EQ(mqtt.at("halvane_mqtt_connected"), "1");
    EXPECT_EQ(mqtt.at("halvane_mqtt_messages_published_total"), "1234");
    EXPECT_EQ(mqtt.at("halvane_mqtt_reconnects_total"), "2");

    // Further subsystems' families, with and without labels; one without
    // samples keeps its HELP and TYPE lines only.
    WebCounters withFamilies;
    withFamilies.families = {
        {"halvane_values_dropped_total",
         "counter",
         "Readings dropped.",
         {{"{quantity=\"temperature\"}", 3}, {"{quantity=\"humidity\"}", 0}}},
        {"halvane_queue_age_seconds", "gauge", "Age.", {{"", 2.5}}},
        {"halvane_nothing_total", "counter", "Nothing yet.", {}},
    };
    const std::string familiesText =
        MetricsText(MakeWebSnapshot(nullptr, 1, std::nullopt, {}, withFamilies).get(), {});
    const std::map<std::string, std::string> families = Samples(familiesText);
    EXPECT_EQ(families.at("halvane_values_dropped_total{quantity=\"temperature\"}"), "3");
    EXPECT_EQ(families.at("halvane_values_dropped_total{quantity=\"humidity\"}"), "0");
    EXPECT_EQ(families.at("halvane_queue_age_seconds"), "2.5");
    EXPECT_NE(familiesText.find("# TYPE halvane_nothing_total counter\n"), std::string::npos);

    // Before the first snapshot: the web server's own.
    EXPECT_EQ(Samples(MetricsText(nullptr, {1, 1})),
              (std::map<std::string, std::string>{{"halvane_http_requests_total", "1"},
                                                  {"halvane_http_connections", "1"}}));
}

}  // namespace
}  // namespace ostrel
