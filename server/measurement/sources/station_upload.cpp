/*
 * Turns the urlencoded text of a weather console into measured values in the server's units. The
 * text is first split into decoded name and value pairs; a protocol's parser then looks its fields
 * up by name and sends each through a chain of number parsing, range check and unit conversion. An
 * empty optional passes through that chain unchanged, so a bad field costs only its own quantity
 * and never the whole upload. Ranges are checked before conversion, hence in the units the console
 * sends.
 */
#include "server/measurement/sources/station_upload.h"

#include <charconv>
#include <cmath>

#include "server/measurement/sources/unit_conversion.h"

namespace ostrel {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass, so decoded text is not decoded again: "%2541" becomes "%41", not "A". An escape needs
// two characters after the percent sign; "%4" at the end or "%zz" is copied as it stands.
std::string Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The first field of a name wins, and case matters. The pointer leads into the vector and holds
// only while that is unchanged.
const std::string* Find(const std::vector<FormField>& fields, std::string_view name) {
    for (const FormField& field : fields)
        if (field.name == name) return &field.value;
    return nullptr;
}

// A field's number; none when absent, empty, not wholly a finite number or
// the protocols' mark of a missing value (-9999 and below).
std::optional<double> Number(const std::vector<FormField>& fields, std::string_view name) {
    const std::string* text = Find(fields, name);
    if (text == nullptr || text->empty()) return std::nullopt;
    double value = 0;
    const char* end = text->data() + text->size();
    // from_chars ignores the locale, so the decimal sign is a point whatever the server's
    // language. It skips no blanks and takes no plus sign; comparing ptr with end rejects "12abc".
    // It does read "inf" and "nan", hence the isfinite test.
    const auto [ptr, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || ptr != end || !std::isfinite(value) || value <= -9999)
        return std::nullopt;
    return value;
}

// Both limits belong to the range.
std::optional<double> InRange(std::optional<double> value, double low, double high) {
    if (value && (*value < low || *value > high)) return std::nullopt;
    return value;
}

template <class F>
std::optional<double> Converted(std::optional<double> value, F convert) {
    if (!value) return std::nullopt;
    return convert(*value);
}

void Set(StationUpload& upload, Quantity q, std::optional<double> value) {
    upload.values[static_cast<std::size_t>(q)] = value;
}

std::optional<double> DayRain(std::optional<double> inches) {
    // Zero is a value, a dry day, and not a missing one.
    inches = InRange(inches, 0, 1000);
    if (!inches) return std::nullopt;
    return WholeMillimetres(InchesToMm(*inches));
}

// The fields both protocols name alike.
void ReadCommon(const std::vector<FormField>& fields, const char* pressureField,
                StationUpload& upload) {
    // For example, 50 °F passes the range and becomes 10 °C.
    Set(upload, Quantity::Temperature,
        Converted(InRange(Number(fields, "tempf"), -200, 200), FahrenheitToCelsius));
    Set(upload, Quantity::Humidity, InRange(Number(fields, "humidity"), 0, 100));
    Set(upload, Quantity::AirPressure,
        Converted(InRange(Number(fields, pressureField), 10, 40), InHgToHpa));
    Set(upload, Quantity::WindSpeed,
        Converted(InRange(Number(fields, "windspeedmph"), 0, 500), MphToKmh));
    // 0 and 360 both pass and are kept as sent. Neither protocol's parser sets the wind
    // fluctuation, so it stays empty.
    Set(upload, Quantity::WindDirection, InRange(Number(fields, "winddir"), 0, 360));
}

}  // namespace

std::vector<FormField> ParseFormFields(std::string_view text, std::size_t maxFields) {
    std::vector<FormField> fields;
    while (!text.empty() && fields.size() < maxFields) {
        // Splitting comes before decoding, so an escaped & or = inside a value does not separate
        // anything.
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2", are skipped and do not count towards maxFields.
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) {
            fields.push_back({Decode(pair), {}});
        } else {
            // Only the first = divides: "a=b=c" gives the value "b=c".
            fields.push_back({Decode(pair.substr(0, eq)), Decode(pair.substr(eq + 1))});
        }
    }
    return fields;
}

std::size_t StationUpload::Count() const {
    std::size_t count = 0;
    for (const auto& value : values) count += value.has_value();
    return count;
}

StationUpload ParseEcowittUpload(const std::vector<FormField>& fields) {
    StationUpload upload;
    upload.protocol = UploadProtocol::Ecowitt;
    if (const std::string* key = Find(fields, "PASSKEY")) upload.key = *key;
    ReadCommon(fields, "baromrelin", upload);
    // The tipping bucket's day first; a console with only a piezo gauge
    // sends drain_piezo instead.
    std::optional<double> rain = DayRain(Number(fields, "dailyrainin"));
    // Also reached when dailyrainin is present but unusable. A dailyrainin of 0 is a value and
    // keeps drain_piezo out.
    if (!rain) rain = DayRain(Number(fields, "drain_piezo"));
    Set(upload, Quantity::Precipitation, rain);
    return upload;
}

StationUpload ParseWundergroundUpload(const std::vector<FormField>& fields) {
    StationUpload upload;
    upload.protocol = UploadProtocol::Wunderground;
    if (const std::string* id = Find(fields, "ID")) upload.key = *id;
    if (const std::string* password = Find(fields, "PASSWORD")) upload.password = *password;
    ReadCommon(fields, "baromin", upload);
    Set(upload, Quantity::Precipitation, DayRain(Number(fields, "dailyrainin")));
    return upload;
}

}  // namespace ostrel
