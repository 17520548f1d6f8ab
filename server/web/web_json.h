// The texts of the web server's data routes, built from one WebSnapshot:
// /api/current and /api/history as JSON, /metrics in the Prometheus text
// format (version 0.0.4). Numbers are written locale-free with "." as the
// decimal point; a float comes out as the shortest text that reads back as
// the same float, a value that is not a finite number as JSON null
// (Prometheus: +Inf, -Inf). A missing value (NaN, the precipitation marker,
// a wind fluctuation without a source) is null in the JSON and has no
// sample in /metrics. Times are ISO 8601 local time with the
// zone's offset ("2026-12-01T06:30:00+01:00"). Keys follow the names of the
// measured-value table, as halvane-export writes them.
//
// Pure functions apart from the local time zone; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "server/web/web_snapshot.h"

namespace ostrel {

// The web server's own counters, shown on /metrics beside the snapshot's.
struct WebServerCounters {
    std::uint64_t httpRequests = 0;     // requests answered since the start
    std::uint32_t httpConnections = 0;  // connections open now
};

// {"Timestamp": time of the values, "Zeittext": the same as the system's
// time text "%d.%m.%Y  %H:%M:%S", "Werte": {"Windrichtung",
// "Windrichtungsname" (null while the direction is missing),
// "Windschwankung", "Schwankung" (degrees; both null while the fluctuation
// has no source), and "Windsgeschwindigkeit", "Temperatur", "Luftdruck",
// "Luftfeuchtigkeit", "Niederschlag" each as {"Aktuell", "Min", "Max"}} or
// null without values, "Quellen": {"Windrichtung", "Windschwankung",
// "Windsgeschwindigkeit", "Temperatur", "Luftdruck", "Luftfeuchtigkeit",
// "Niederschlag": each "station", "upload", "radio", "simulation" or null
// while missing}, "Warnung": {"Typ" (null without a warning), "Zeit" (ISO or
// null), "Zeile" (the warnings line)}}.
std::string CurrentJson(const WebSnapshot& snapshot);

// {"Zeilen": [{"Timestamp", "Windrichtung", "Windschwankung",
// "Windsgeschwindigkeit", "Temperatur", "Luftdruck", "Luftfeuchtigkeit",
// "Niederschlag"}, ...]} in the snapshot's (strictly increasing) order; a
// row's fluctuation is null where its wind direction is missing.
std::string HistoryJson(const WebSnapshot& snapshot);

// The metrics; without a snapshot only the web server's own. Beside the
// values: halvane_value_source{quantity=QuantityKey,source=SourceKey}, 1 for
// the source of each value and 0 for the other three.
std::string MetricsText(const WebSnapshot* snapshot, const WebServerCounters& web);

}  // namespace ostrel
