// WebSnapshot: what the web page, the JSON routes and /metrics show at one
// moment: the current values with their 24-hour minima and maxima as a value
// reply carries them (or none), the source of each value (None: missing),
// the time of those values, the warning state as Perolin's warnings line
// shows it, the rows of the last 24 hours as the history reply carries
// them, and the server's counters. Immutable once
// built; shared between the thread that publishes it and the web server's
// thread through std::shared_ptr<const WebSnapshot>, so every member may be
// read from any thread without a lock.
//
// MakeWebSnapshot builds one from the server's own records; it is a pure
// function apart from the local time zone (the warnings line's time).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/measured_quantity.h"
#include "common/records.h"

namespace ostrel {

// The warning shown: its type (1 black ice, 2 storm, any other unknown) and
// when it was raised (seconds since 1970-01-01 UTC).
struct WebWarning {
    std::int16_t type = 0;
    std::int64_t time = 0;
    bool operator==(const WebWarning&) const = default;
};

// The MQTT publisher's counters for /metrics.
struct WebMqttCounters {
    bool connected = false;        // to the broker now
    std::uint64_t published = 0;   // messages handed to the broker since the start
    std::uint64_t reconnects = 0;  // connections after the first since the start
    bool operator==(const WebMqttCounters&) const = default;
};

// One metric family that a subsystem adds to /metrics: its name
// ("halvane_..."), type ("counter" or "gauge"), help text and samples, each
// with its label text ("" or "{target=\"wu\"}") and value. A family
// without samples is written with its HELP and TYPE lines only.
struct WebMetricFamily {
    struct Sample {
        std::string labels;
        double value = 0;
        bool operator==(const Sample&) const = default;
    };
    std::string name;
    std::string type;
    std::string help;
    std::vector<Sample> samples;
    bool operator==(const WebMetricFamily&) const = default;
};

// The server's counters for /metrics.
struct WebCounters {
    std::uint32_t clients = 0;                  // desktop clients connected now
    std::uint64_t pendingRows = 0;              // measured rows waiting to be stored
    std::uint64_t pendingLogLines = 0;          // log lines waiting to be stored
    std::uint64_t pendingWarnings = 0;          // warnings waiting to be stored
    std::uint64_t databaseErrors = 0;           // since the start
    std::uint64_t requestsServed = 0;           // client requests answered since the start
    std::optional<std::int64_t> lastStoredRow;  // seconds since 1970, none before the first
    bool stationUp = false;                     // values come from the station (or simulation)
    std::optional<WebMqttCounters> mqtt;        // none while MQTT is off
    std::string tlsFingerprint;                 // of the TLS port's certificate; empty without one
    std::vector<WebMetricFamily> families;      // further subsystems' metrics, in this order
    bool operator==(const WebCounters&) const = default;
};

class WebSnapshot {
public:
    // history is taken oldest first; see MakeWebSnapshot for what is kept.
    WebSnapshot(std::optional<CMeasuredData> values, std::int64_t valuesTime,
                std::optional<WebWarning> warning, std::vector<CHistoryEntry> history,
                WebCounters counters, QuantitySources sources = {});

    const std::optional<CMeasuredData>& Values() const { return m_values; }
    // Where each current value came from; None for a missing one.
    const QuantitySources& Sources() const { return m_sources; }
    ValueSource SourceOf(Quantity q) const { return m_sources[static_cast<std::size_t>(q)]; }
    // Seconds since 1970-01-01 UTC.
    std::int64_t ValuesTime() const { return m_valuesTime; }
    const std::optional<WebWarning>& Warning() const { return m_warning; }
    // Perolin's warnings line for this state: the warning's text with its
    // time ("ACHTUNG!! Sturm-Warnung  (17.03.2005 14:05:09)"), else "No Data
    // Available" without values, else "No Warnings".
    const std::string& WarningsLine() const { return m_warningsLine; }
    // Times strictly increasing.
    const std::vector<CHistoryEntry>& History() const { return m_history; }
    const WebCounters& Counters() const { return m_counters; }

private:
    const std::optional<CMeasuredData> m_values;
    const std::int64_t m_valuesTime;
    const std::optional<WebWarning> m_warning;
    const std::string m_warningsLine;
    const std::vector<CHistoryEntry> m_history;
    const WebCounters m_counters;
    const QuantitySources m_sources;
};

// A snapshot from what the server holds: values as GetCurrentData returns
// them (null = no values), their time, the warning shown (none = "No
// Warnings"), the rows as GetHistory returns them, the counters and the
// source of each value as the measured-data manager tells it (by default
// every one None, which leaves the wind fluctuation unshown: it has no
// missing marker of its own). The rows end up in time order with strictly
// increasing times (InTimeOrder): a row whose time equals an earlier one's
// replaces it (the later stored wins), so a history that is already
// strictly increasing, as GetHistory's is, is kept exactly as it is.
std::shared_ptr<const WebSnapshot> MakeWebSnapshot(const CMeasuredData* values,
                                                   std::int64_t valuesTime,
                                                   std::optional<WebWarning> warning,
                                                   std::vector<CHistoryEntry> history,
                                                   const WebCounters& counters,
                                                   const QuantitySources& sources = {});

}  // namespace ostrel
