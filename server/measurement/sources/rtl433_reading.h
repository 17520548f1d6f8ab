// What rtl_433 prints and how Halvane starts it, read without touching
// anything else. SplitCommandLine splits the Rtl433Command setting into
// words as a shell would, without a shell: blanks separate words, double
// (or single) quotes group, nothing is expanded; an unclosed quote is no
// command. ParseRtl433Line reads one JSON object of its output (-F json):
// the sensor (model, id, channel) and the values it carries, converted to
// the server's units (temperature_C or temperature_F; humidity;
// wind_avg_km_h, wind_avg_m_s, wind_avg_mi_h, or a wind_max_... when no
// average comes; wind_dir_deg; pressure_hPa or pressure_kPa; the rain
// counter rain_mm or rain_in, in millimetres). Pure functions; thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/measured_quantity.h"

namespace ostrel {

std::optional<std::vector<std::string>> SplitCommandLine(std::string_view command);

struct Rtl433Reading {
    std::string model;
    std::string id;
    std::optional<std::string> channel;
    // Indexed by Quantity; precipitation stays empty (see rainCounterMm).
    std::array<std::optional<double>, kQuantityCount> values{};
    // The sensor's cumulative rain counter, in millimetres.
    std::optional<double> rainCounterMm;

    std::optional<double> Value(Quantity q) const { return values[static_cast<std::size_t>(q)]; }
    // "<model>/<id>", or "<model>/<id>/<channel>" when the line has a channel.
    std::string SensorName() const;
    // Whether it carries a weather value at all.
    bool CarriesWeather() const;
    // The quantities it carries, by their log names, in Quantity order
    // ("Temperatur, Luftfeuchtigkeit").
    std::string QuantitiesText() const;
};

// None for a line that is no JSON object, names no model or comes from a
// tyre-pressure sensor ("type": "TPMS").
std::optional<Rtl433Reading> ParseRtl433Line(std::string_view line);

}  // namespace ostrel
