// What consoles and gateways upload, read without touching anything else:
// ParseFormFields splits an application/x-www-form-urlencoded text (a POST
// body, or the query of a GET) into its fields; ParseEcowittUpload reads a
// form POST of the Ecowitt protocol (PASSKEY, tempf, humidity, baromrelin,
// windspeedmph, winddir, dailyrainin or drain_piezo, ...);
// ParseWundergroundUpload reads a GET of the Weather Underground protocol
// (ID, PASSWORD, tempf, humidity, baromin, windspeedmph, winddir,
// dailyrainin, ...). Values come out in the server's units: °C, hPa
// (relative pressure, as the console reports it), %, km/h, degrees and
// whole millimetres of rain since midnight (by the console's day). A field
// that is absent, empty, not a number, marked missing (-9999) or out of its
// range gives no value. Fields the server does not use are ignored; the
// console's time (dateutc) is not used. Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/measured_quantity.h"

namespace ostrel {

struct FormField {
    std::string name;
    std::string value;
    bool operator==(const FormField&) const = default;
};

// The fields of a urlencoded text, in order ('+' is a blank, %XX a byte;
// a malformed escape stays as it is). At most maxFields are read.
std::vector<FormField> ParseFormFields(std::string_view text, std::size_t maxFields = 256);

enum class UploadProtocol { Ecowitt, Wunderground };

struct StationUpload {
    UploadProtocol protocol = UploadProtocol::Ecowitt;
    // PASSKEY (Ecowitt) or ID (Weather Underground); none when absent.
    std::optional<std::string> key;
    // PASSWORD (Weather Underground only).
    std::optional<std::string> password;
    // Each quantity's value in the server's units, indexed by Quantity.
    std::array<std::optional<double>, kQuantityCount> values{};

    std::optional<double> Value(Quantity q) const { return values[static_cast<std::size_t>(q)]; }
    // How many quantities carry a value.
    std::size_t Count() const;
};

StationUpload ParseEcowittUpload(const std::vector<FormField>& fields);
StationUpload ParseWundergroundUpload(const std::vector<FormField>& fields);

}  // namespace ostrel
