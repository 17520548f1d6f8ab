#include "server/web/web_json.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include "common/display_format.h"
#include "common/measured_quantity.h"
#include "platform/time_text.h"

namespace ostrel {
namespace {

void AppendInt(std::int64_t value, std::string& out) {
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

void AppendUnsigned(std::uint64_t value, std::string& out) {
    char text[24];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

// Shortest round-trip text; non-finite values as JSON null.
void AppendJsonFloat(float value, std::string& out) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

// A precipitation value; the missing marker as JSON null.
void AppendJsonPrecipitation(std::int32_t value, std::string& out) {
    if (IsMissing(value)) {
        out += "null";
    } else {
        AppendInt(value, out);
    }
}

void AppendJsonString(const std::string& text, std::string& out) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;  // UTF-8 passes as it is
        }
    }
    out += '"';
}

void AppendIsoTime(std::int64_t seconds, std::string& out) {
    out += '"';
    AppendIsoLocalTime(static_cast<std::time_t>(seconds), true, out);
    out += '"';
}

// ,"name":{"Aktuell":..,"Min":..,"Max":..}
template <typename T>
void AppendTriple(const char* name, T current, T min, T max, std::string& out) {
    out += ",\"";
    out += name;
    out += "\":{";
    const std::pair<const char*, T> parts[] = {{"Aktuell", current}, {"Min", min}, {"Max", max}};
    bool first = true;
    for (const auto& [key, value] : parts) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += key;
        out += "\":";
        if constexpr (std::is_same_v<T, float>) {
            AppendJsonFloat(value, out);
        } else {
            AppendJsonPrecipitation(value, out);
        }
    }
    out += '}';
}

// The quantities as /api/current names them, in its order.
constexpr std::pair<Quantity, const char*> kJsonNames[] = {
    {Quantity::WindDirection, "Windrichtung"},     {Quantity::WindFluctuation, "Windschwankung"},
    {Quantity::WindSpeed, "Windsgeschwindigkeit"}, {Quantity::Temperature, "Temperatur"},
    {Quantity::AirPressure, "Luftdruck"},          {Quantity::Humidity, "Luftfeuchtigkeit"},
    {Quantity::Precipitation, "Niederschlag"},
};

// The wind fluctuation has no missing marker of its own (0 on the wire): it
// is missing when it has no source.
void AppendValues(const CMeasuredData& v, const WebSnapshot& s, std::string& out) {
    const bool fluctuationMissing = s.SourceOf(Quantity::WindFluctuation) == ValueSource::None;
    out += "{\"Windrichtung\":";
    AppendJsonFloat(v.GetWindDirection(), out);
    out += ",\"Windrichtungsname\":";
    if (IsMissing(v.GetWindDirection())) {
        out += "null";
    } else {
        AppendJsonString(WindDirectionName(v.GetWindDirection()), out);
    }
    out += ",\"Windschwankung\":";
    if (fluctuationMissing) {
        out += "null,\"Schwankung\":null";
    } else {
        AppendInt(v.GetWindFluctuation(), out);
        out += ",\"Schwankung\":";
        AppendJsonFloat(FluctuationDegrees(v.GetWindFluctuation()), out);
    }
    AppendTriple("Windsgeschwindigkeit", v.GetWindSpeed(), v.GetWindSpeedMin(), v.GetWindSpeedMax(),
                 out);
    AppendTriple("Temperatur", v.GetTemperature(), v.GetTemperatureMin(), v.GetTemperatureMax(),
                 out);
    AppendTriple("Luftdruck", v.GetAirPressure(), v.GetAirPressureMin(), v.GetAirPressureMax(),
                 out);
    AppendTriple("Luftfeuchtigkeit", v.GetHumidity(), v.GetHumidityMin(), v.GetHumidityMax(), out);
    AppendTriple("Niederschlag", v.GetPrecipitation(), v.GetPrecipitationMin(),
                 v.GetPrecipitationMax(), out);
    out += '}';
}

// Prometheus sample values: Go's float syntax, which also reads NaN and ±Inf;
// finite values as the shortest text that reads back as the same value (of
// the type given: a float as the float it is).
template <typename T>
void AppendMetricFloat(T value, std::string& out) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        char text[32];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
        out.append(text, end);
    }
}

void AppendFamily(const char* name, const char* type, const char* help, std::string& out) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void AppendCountSample(const char* name, const char* labels, std::uint64_t value,
                       std::string& out) {
    out += name;
    out += labels;
    out += ' ';
    AppendUnsigned(value, out);
    out += '\n';
}

// Seconds since 1970 as a whole number.
void AppendTimeSample(const char* name, std::int64_t seconds, std::string& out) {
    out += name;
    out += ' ';
    AppendInt(seconds, out);
    out += '\n';
}

// A missing value has no sample: a scraper sees no data, never a number.
void AppendSnapshotMetrics(const WebSnapshot& s, std::string& out) {
    struct Gauge {
        const char* name;
        const char* help;
        Quantity quantity;
        double (*value)(const CMeasuredData&);
        bool isFloat;  // written as the float it is, not as its double
    };
    static constexpr Gauge kGauges[] = {
        {"halvane_wind_direction_degrees", "Current wind direction in degrees.",
         Quantity::WindDirection,
         [](const CMeasuredData& v) { return double{v.GetWindDirection()}; }, true},
        {"halvane_wind_fluctuation_degrees",
         "Current fluctuation of the wind direction in degrees (22.5, 45, 67.5 or 0).",
         Quantity::WindFluctuation,
         [](const CMeasuredData& v) { return double{FluctuationDegrees(v.GetWindFluctuation())}; },
         true},
        {"halvane_wind_speed", "Current wind speed in km/h.", Quantity::WindSpeed,
         [](const CMeasuredData& v) { return double{v.GetWindSpeed()}; }, true},
        {"halvane_temperature", "Current temperature in degrees Celsius.", Quantity::Temperature,
         [](const CMeasuredData& v) { return double{v.GetTemperature()}; }, true},
        {"halvane_air_pressure", "Current relative air pressure in hPa.", Quantity::AirPressure,
         [](const CMeasuredData& v) { return double{v.GetAirPressure()}; }, true},
        {"halvane_humidity", "Current relative humidity in percent.", Quantity::Humidity,
         [](const CMeasuredData& v) { return double{v.GetHumidity()}; }, true},
        {"halvane_precipitation", "Precipitation since local midnight in whole millimetres.",
         Quantity::Precipitation,
         [](const CMeasuredData& v) {
             return IsMissing(v.GetPrecipitation()) ? std::nan("") : double(v.GetPrecipitation());
         },
         false},
    };
    for (const Gauge& gauge : kGauges) {
        AppendFamily(gauge.name, "gauge", gauge.help, out);
        if (!s.Values()) continue;
        if (gauge.quantity == Quantity::WindFluctuation &&
            s.SourceOf(Quantity::WindFluctuation) == ValueSource::None)
            continue;
        const double value = gauge.value(*s.Values());
        if (std::isnan(value)) continue;
        out += gauge.name;
        out += ' ';
        if (gauge.isFloat) {
            AppendMetricFloat(static_cast<float>(value), out);
        } else {
            AppendMetricFloat(value, out);
        }
        out += '\n';
    }
    AppendFamily("halvane_value_source", "gauge",
                 "Where each current value comes from: 1 for its source, 0 for the others; 0 for "
                 "every source while the value is missing.",
                 out);
    static constexpr ValueSource kSources[] = {ValueSource::Station, ValueSource::Upload,
                                               ValueSource::Radio, ValueSource::Simulation};
    for (const Quantity quantity : kAllQuantities) {
        for (const ValueSource source : kSources) {
            out += "halvane_value_source{quantity=\"";
            out += QuantityKey(quantity);
            out += "\",source=\"";
            out += SourceKey(source);
            out += "\"} ";
            out += s.SourceOf(quantity) == source ? '1' : '0';
            out += '\n';
        }
    }
    AppendFamily("halvane_values_timestamp_seconds", "gauge",
                 "Time of the current values, seconds since 1970-01-01 UTC.", out);
    AppendTimeSample("halvane_values_timestamp_seconds", s.ValuesTime(), out);
    AppendFamily("halvane_warning", "gauge", "Warning shown now: 0 none, 1 black ice, 2 storm.",
                 out);
    out += "halvane_warning ";
    AppendInt(s.Warning() ? s.Warning()->type : 0, out);
    out += '\n';

    const WebCounters& c = s.Counters();
    AppendFamily("halvane_clients", "gauge", "Desktop clients connected now.", out);
    AppendCountSample("halvane_clients", "", c.clients, out);
    AppendFamily("halvane_pending_writes", "gauge",
                 "Entries waiting in the queues for a database that does not answer.", out);
    AppendCountSample("halvane_pending_writes", "{queue=\"rows\"}", c.pendingRows, out);
    AppendCountSample("halvane_pending_writes", "{queue=\"log_lines\"}", c.pendingLogLines, out);
    AppendCountSample("halvane_pending_writes", "{queue=\"warnings\"}", c.pendingWarnings, out);
    AppendFamily("halvane_database_errors_total", "counter",
                 "Database operations that failed since the start.", out);
    AppendCountSample("halvane_database_errors_total", "", c.databaseErrors, out);
    AppendFamily("halvane_requests_total", "counter", "Client requests answered since the start.",
                 out);
    AppendCountSample("halvane_requests_total", "", c.requestsServed, out);
    AppendFamily("halvane_station_up", "gauge",
                 "1 while values come from the station (or the simulation), 0 while it is away.",
                 out);
    AppendCountSample("halvane_station_up", "", c.stationUp ? 1 : 0, out);
    AppendFamily("halvane_last_stored_row_timestamp_seconds", "gauge",
                 "Time of the newest row stored in the measured-value table, seconds since "
                 "1970-01-01 UTC.",
                 out);
    if (c.lastStoredRow) {
        AppendTimeSample("halvane_last_stored_row_timestamp_seconds", *c.lastStoredRow, out);
    }
    if (c.mqtt) {
        AppendFamily("halvane_mqtt_connected", "gauge", "1 while the MQTT broker is connected.",
                     out);
        AppendCountSample("halvane_mqtt_connected", "", c.mqtt->connected ? 1 : 0, out);
        AppendFamily("halvane_mqtt_messages_published_total", "counter",
                     "MQTT messages handed to the broker since the start.", out);
        AppendCountSample("halvane_mqtt_messages_published_total", "", c.mqtt->published, out);
        AppendFamily("halvane_mqtt_reconnects_total", "counter",
                     "Connections to the MQTT broker after the first since the start.", out);
        AppendCountSample("halvane_mqtt_reconnects_total", "", c.mqtt->reconnects, out);
    }
    for (const WebMetricFamily& family : c.families) {
        AppendFamily(family.name.c_str(), family.type.c_str(), family.help.c_str(), out);
        for (const WebMetricFamily::Sample& sample : family.samples) {
            out += family.name;
            out += sample.labels;
            out += ' ';
            AppendMetricFloat(sample.value, out);
            out += '\n';
        }
    }
}

}  // namespace

std::string CurrentJson(const WebSnapshot& s) {
    std::string out = "{\"Timestamp\":";
    AppendIsoTime(s.ValuesTime(), out);
    out += ",\"Zeittext\":";
    AppendJsonString(FormatLocalTime(static_cast<std::time_t>(s.ValuesTime())), out);
    out += ",\"Werte\":";
    if (s.Values()) {
        AppendValues(*s.Values(), s, out);
    } else {
        out += "null";
    }
    out += ",\"Quellen\":{";
    bool first = true;
    for (const auto& [quantity, name] : kJsonNames) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += name;
        out += "\":";
        const char* source = SourceKey(s.SourceOf(quantity));
        if (source != nullptr) {
            out += '"';
            out += source;
            out += '"';
        } else {
            out += "null";
        }
    }
    out += '}';
    out += ",\"Warnung\":{\"Typ\":";
    if (s.Warning()) {
        AppendInt(s.Warning()->type, out);
        out += ",\"Zeit\":";
        AppendIsoTime(s.Warning()->time, out);
    } else {
        out += "null,\"Zeit\":null";
    }
    out += ",\"Zeile\":";
    AppendJsonString(s.WarningsLine(), out);
    out += '}';
    // The TLS port's certificate, for comparing with what Perolin shows.
    out += ",\"TlsFingerprint\":";
    if (s.Counters().tlsFingerprint.empty()) {
        out += "null";
    } else {
        AppendJsonString(s.Counters().tlsFingerprint, out);
    }
    out += '}';
    return out;
}

std::string HistoryJson(const WebSnapshot& s) {
    std::string out;
    out.reserve(64 + s.History().size() * 200);
    out += "{\"Zeilen\":[";
    bool first = true;
    for (const CHistoryEntry& row : s.History()) {
        if (!first) out += ',';
        first = false;
        out += "{\"Timestamp\":";
        AppendIsoTime(row.m_Time, out);
        out += ",\"Windrichtung\":";
        AppendJsonFloat(row.m_WindDirection, out);
        // A row keeps no source: its fluctuation counts as missing with its
        // wind direction: there is no fluctuation of a direction not known.
        out += ",\"Windschwankung\":";
        if (IsMissing(row.m_WindDirection)) {
            out += "null";
        } else {
            AppendInt(row.m_WindFluctuation, out);
        }
        out += ",\"Windsgeschwindigkeit\":";
        AppendJsonFloat(row.m_WindSpeed, out);
        out += ",\"Temperatur\":";
        AppendJsonFloat(row.m_Temperature, out);
        out += ",\"Luftdruck\":";
        AppendJsonFloat(row.m_AirPressure, out);
        out += ",\"Luftfeuchtigkeit\":";
        AppendJsonFloat(row.m_Humidity, out);
        out += ",\"Niederschlag\":";
        AppendJsonPrecipitation(row.m_Precipitation, out);
        out += '}';
    }
    out += "]}";
    return out;
}

std::string MetricsText(const WebSnapshot* snapshot, const WebServerCounters& web) {
    std::string out;
    out.reserve(4096);
    if (snapshot != nullptr) AppendSnapshotMetrics(*snapshot, out);
    AppendFamily("halvane_http_requests_total", "counter",
                 "Requests the web server answered since the start.", out);
    AppendCountSample("halvane_http_requests_total", "", web.httpRequests, out);
    AppendFamily("halvane_http_connections", "gauge", "Web connections open now.", out);
    AppendCountSample("halvane_http_connections", "", web.httpConnections, out);
    return out;
}

}  // namespace ostrel
