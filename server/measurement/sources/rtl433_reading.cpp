/*
 * Splits a command into words and turns one line of JSON into a reading in the server's units.
 * Parsing goes from the document checks through small tables of field names and converters, where
 * the first usable field wins. Rain takes its own path: it is a running counter rather than a
 * current value, so it stays out of the values array, and the methods that look through a reading
 * have to ask for it separately.
 */
#include "server/measurement/sources/rtl433_reading.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>

#include "server/measurement/sources/source_combiner.h"
#include "server/measurement/sources/unit_conversion.h"

namespace ostrel {
namespace {

// A number field, or none when it is absent or no finite number.
std::optional<double> Number(const QJsonObject& object, const char* name) {
    const QJsonValue value = object.value(QLatin1String(name));
    // An absent field is an undefined value and a number in quotes is a string; both fail isDouble
    // and give none.
    if (!value.isDouble() || !std::isfinite(value.toDouble())) return std::nullopt;
    return value.toDouble();
}

// The first of the fields present, converted.
template <std::size_t N>
std::optional<double> FirstOf(const QJsonObject& object,
                              const std::pair<const char*, double (*)(double)> (&fields)[N]) {
    // Table order is priority. A field that is present but not numeric is passed over, so the next
    // unit still gets its chance.
    for (const auto& [name, convert] : fields) {
        if (const auto value = Number(object, name)) return convert(*value);
    }
    return std::nullopt;
}

double Same(double value) {
    return value;
}

// An id or a channel: rtl_433 prints numbers for most sensors, text for some.
std::optional<std::string> Text(const QJsonObject& object, const char* name) {
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isString()) return value.toString().toStdString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Below 1e15 a whole double is exact and fits long long, so 42.0 becomes "42". Other
        // numbers keep their fraction: 1.5 becomes "1.5".
        if (number == std::floor(number) && std::fabs(number) < 1e15)
            return std::to_string(static_cast<long long>(number));
        return QString::number(number).toStdString();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> SplitCommandLine(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that a quoted empty argument counts: a "" b gives three
    // words, the middle one empty.
    bool inWord = false;
    char quote = 0;
    for (const char c : command) {
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                // Inside quotes blanks and the other kind of quote are plain characters. Closing a
                // quote does not end the word, so -F"x y"z is one word, -Fx yz.
                word += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is cleared before the next word.
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != 0) return std::nullopt;
    // The last word has no blank after it to push it. An empty or blank command gives an empty
    // list, not none.
    if (inWord) words.push_back(std::move(word));
    return words;
}

std::string Rtl433Reading::SensorName() const {
    // A line without an id leaves the id empty, and the name then ends in a slash, or has two in a
    // row before a channel.
    std::string name = model + "/" + id;
    if (channel) name += "/" + *channel;
    return name;
}

bool Rtl433Reading::CarriesWeather() const {
    if (rainCounterMm) return true;
    for (const auto& value : values)
        if (value) return true;
    return false;
}

std::string Rtl433Reading::QuantitiesText() const {
    std::string text;
    for (Quantity q : kAllQuantities) {
        // Precipitation has no entry in values, so its presence is read from the counter.
        const bool carried =
            q == Quantity::Precipitation ? rainCounterMm.has_value() : Value(q).has_value();
        if (!carried) continue;
        if (!text.empty()) text += ", ";
        text += CSourceCombiner::QuantityName(q);
    }
    return text;
}

std::optional<Rtl433Reading> ParseRtl433Line(std::string_view line) {
    QJsonParseError error;
    // QByteArray copies the bytes, so the view needs no terminating null.
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(line.data(), static_cast<qsizetype>(line.size())), &error);
    // A JSON array parses without error, hence the separate test for an object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue model = object.value(QLatin1String("model"));
    if (!model.isString() || model.toString().isEmpty()) return std::nullopt;
    // Tyre-pressure sensors of passing cars carry a temperature and a
    // pressure too; they are no weather.
    if (object.value(QLatin1String("type")).toString() == QLatin1String("TPMS"))
        return std::nullopt;

    Rtl433Reading reading;
    reading.model = model.toString().toStdString();
    reading.id = Text(object, "id").value_or("");
    reading.channel = Text(object, "channel");
    const auto set = [&](Quantity q, std::optional<double> value) {
        reading.values[static_cast<std::size_t>(q)] = value;
    };
    const std::pair<const char*, double (*)(double)> temperature[] = {
        {"temperature_C", Same}, {"temperature_F", FahrenheitToCelsius}};
    // Averages stand before maxima whatever their unit: with wind_avg_mi_h and wind_max_km_h both
    // present, the average is converted and used.
    const std::pair<const char*, double (*)(double)> wind[] = {
        {"wind_avg_km_h", Same},
        {"wind_avg_m_s", MetresPerSecondToKmh},
        {"wind_avg_mi_h", MphToKmh},
        {"wind_max_km_h", Same},
        {"wind_max_m_s", MetresPerSecondToKmh},
        {"wind_max_mi_h", MphToKmh}};
    const std::pair<const char*, double (*)(double)> pressure[] = {{"pressure_hPa", Same},
                                                                   {"pressure_kPa", KpaToHpa}};
    const std::pair<const char*, double (*)(double)> rain[] = {{"rain_mm", Same},
                                                               {"rain_in", InchesToMm}};
    const std::pair<const char*, double (*)(double)> humidity[] = {{"humidity", Same}};
    const std::pair<const char*, double (*)(double)> direction[] = {{"wind_dir_deg", Same}};
    set(Quantity::Temperature, FirstOf(object, temperature));
    set(Quantity::Humidity, FirstOf(object, humidity));
    set(Quantity::AirPressure, FirstOf(object, pressure));
    set(Quantity::WindSpeed, FirstOf(object, wind));
    set(Quantity::WindDirection, FirstOf(object, direction));
    reading.rainCounterMm = FirstOf(object, rain);
    // A line with a model but no known value still gives a reading; CarriesWeather tells the two
    // apart.
    return reading;
}

}  // namespace ostrel
