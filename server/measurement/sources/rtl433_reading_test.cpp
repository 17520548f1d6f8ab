/*
 * Covers the two steps between the configured rtl_433 command and a usable reading:
 * SplitCommandLine cuts the command into words, and ParseRtl433Line turns one output line into a
 * reading with converted units. A table of sample lines runs through one loop that compares sensor
 * name, values, rain counter and the German quantity list. Refused lines have their own test,
 * which also shows that no reading differs from a reading without weather.
 */
#include "server/measurement/sources/rtl433_reading.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Words = std::vector<std::string>;

TEST(Rtl433ReadingTest, TheCommandIsSplitAsAShellWouldWithoutExpanding) {
    EXPECT_EQ(SplitCommandLine("rtl_433 -F json -M utc"),
              (Words{"rtl_433", "-F", "json", "-M", "utc"}));
    // Runs of unquoted blanks and tabs separate words and yield no empty ones, even at both ends.
    // Without quotes the path falls apart into two words.
    EXPECT_EQ(SplitCommandLine("  /opt/rtl 433/bin  \t-f 868.3M "),
              (Words{"/opt/rtl", "433/bin", "-f", "868.3M"}));
    // A quoted part joins whatever touches it: a, then "b c", then d become the one word ab cd.
    EXPECT_EQ(SplitCommandLine(R"("/opt/rtl 433/rtl_433" -y "{36}5a80 {36}5a80" a"b c"d)"),
              (Words{"/opt/rtl 433/rtl_433", "-y", "{36}5a80 {36}5a80", "ab cd"}));
    // An empty pair of quotes still makes a word. Characters a shell would act on come through as
    // plain text, so rm after the semicolon is just another argument.
    EXPECT_EQ(SplitCommandLine(R"(rtl_433 -F 'json' "" $HOME ~ *.conf ; rm -rf /)"),
              (Words{"rtl_433", "-F", "json", "", "$HOME", "~", "*.conf", ";", "rm", "-rf", "/"}));
    // An unclosed quote gives no list, a blank command an empty one; CRtl433Source::Start has to
    // test for both before it takes the first word.
    EXPECT_EQ(SplitCommandLine("rtl_433 \"-F json"), std::nullopt);
    EXPECT_EQ(SplitCommandLine("   "), Words{});
}

// One sample line and what must come out of it. The slots of values follow the numeric order of
// Quantity, and an empty optional means the reading must not have that value.
struct LineCase {
    const char* what;
    const char* line;
    const char* name;
    std::array<std::optional<double>, kQuantityCount> values;  // precipitation unused
    std::optional<double> rainMm;
    const char* quantities;
};

TEST(Rtl433ReadingTest, LinesOfRealSensorModels) {
    const std::nullopt_t no = std::nullopt;
    const LineCase cases[] = {
        {"°C with a channel",
         R"({"time" : "2026-12-18 01:28:33", "model" : "Nexus-TH", "id" : 90, "channel" : 1, )"
         R"("battery_ok" : 1, "temperature_C" : 21.500, "humidity" : 60})",
         "Nexus-TH/90/1",
         {21.5, no, 60, no, no, no, no},
         no,
         "Temperatur, Luftfeuchtigkeit"},
        // (50 − 32) × 5/9 = 10 °C.
        {"°F and km/h, a text channel",
         R"({"time" : "2026-12-18 01:30:00", "model" : "Acurite-5n1", "message_type" : 56, )"
         R"("id" : 1234, "channel" : "A", "sequence_num" : 0, "battery_ok" : 1, )"
         R"("wind_avg_km_h" : 12.345, "temperature_F" : 50.000, "humidity" : 70, "mic" : "CHECKSUM"})",
         "Acurite-5n1/1234/A",
         {10.0, no, 70, no, 12.345, no, no},
         no,
         "Temperatur, Luftfeuchtigkeit, Windgeschwindigkeit"},
        // 1.23 in = 31.242 mm.
        {"a rain counter in inches and a direction",
         R"({"model" : "Acurite-5n1", "message_type" : 49, "id" : 1234, "channel" : "A", )"
         R"("wind_avg_km_h" : 8.2, "wind_dir_deg" : 157.5, "rain_in" : 1.23, "mic" : "CHECKSUM"})",
         "Acurite-5n1/1234/A",
         {no, no, no, no, 8.2, 157.5, no},
         31.242,
         "Niederschlag, Windgeschwindigkeit, Windrichtung"},
        // 1.96 m/s × 3.6 = 7.056 km/h (the average, not the gust).
        {"m/s and a rain counter in mm, no channel",
         R"({"time" : "2026-12-18 01:31:02", "model" : "Fineoffset-WH24", "id" : 140, )"
         R"("battery_ok" : 1, "temperature_C" : 10.6, "humidity" : 88, "wind_dir_deg" : 270, )"
         R"("wind_avg_m_s" : 1.96, "wind_max_m_s" : 3.36, "rain_mm" : 123.6, "uv" : 512, )"
         R"("uvi" : 1, "light_lux" : 1234.0, "mic" : "CRC"})",
         "Fineoffset-WH24/140",
         {10.6, no, 88, no, 7.056, 270, no},
         123.6,
         "Temperatur, Luftfeuchtigkeit, Niederschlag, Windgeschwindigkeit, Windrichtung"},
        // 2.4 m/s = 8.64 km/h: the gust where no average comes.
        {"only a gust",
         R"({"model" : "Bresser-5in1", "id" : 250, "wind_max_m_s" : 2.4, "wind_dir_deg" : 90})",
         "Bresser-5in1/250",
         {no, no, no, no, 8.64, 90, no},
         no,
         "Windgeschwindigkeit, Windrichtung"},
        // 101.32 kPa = 1013.2 hPa.
        {"pressure in hPa and kPa",
         R"({"model" : "Fineoffset-WH32B", "id" : 146, "temperature_C" : 1.2, "humidity" : 91, )"
         R"("pressure_hPa" : 1002.5})",
         "Fineoffset-WH32B/146",
         {1.2, 1002.5, 91, no, no, no, no},
         no,
         "Temperatur, Luftdruck, Luftfeuchtigkeit"},
        {"pressure in kPa",
         R"({"model" : "Weather-X", "id" : "a1b2", "pressure_kPa" : 101.32})",
         "Weather-X/a1b2",
         {no, 1013.2, no, no, no, no, no},
         no,
         "Luftdruck"},
        {"no weather",
         R"({"model" : "Honeywell-ActivLink", "id" : 181586, "alert" : "Normal"})",
         "Honeywell-ActivLink/181586",
         {},
         no,
         ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reading = ParseRtl433Line(c.line);
        // ASSERT, since the lines below dereference the reading.
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->SensorName(), c.name);
        for (Quantity q : kAllQuantities) {
            if (q == Quantity::Precipitation) continue;
            const auto expected = c.values[static_cast<std::size_t>(q)];
            ASSERT_EQ(reading->Value(q).has_value(), expected.has_value()) << QuantityKey(q);
            if (expected) {
                // Conversions such as 1.96 × 3.6 are done in binary fractions, so an exact
                // comparison could fail on the last bit.
                EXPECT_NEAR(*reading->Value(q), *expected, 1e-9) << QuantityKey(q);
            }
        }
        // Rain shows up solely as rainCounterMm, a running total; a day's amount needs more than
        // one reading and is worked out by the source.
        EXPECT_EQ(reading->Value(Quantity::Precipitation), std::nullopt);
        ASSERT_EQ(reading->rainCounterMm.has_value(), c.rainMm.has_value());
        if (c.rainMm) {
            EXPECT_NEAR(*reading->rainCounterMm, *c.rainMm, 1e-9);
        }
        // The list keeps a fixed order of quantities, not that of the fields: one sample sends
        // wind before temperature and still lists temperature first.
        EXPECT_EQ(reading->QuantitiesText(), c.quantities);
        EXPECT_EQ(reading->CarriesWeather(), std::string(c.quantities) != "");
    }
}

TEST(Rtl433ReadingTest, LinesThatAreNoReading) {
    for (const char* line : {
             "",
             "Trying conf file at \"rtl_433.conf\"...",
             "[1, 2]",
             R"({"time" : "2026-12-18 01:28:33", "temperature_C" : 21.5})",
             R"({"model" : "", "id" : 1, "temperature_C" : 21.5})",
             R"({"model" : "Toyota", "type" : "TPMS", "id" : "0a1b2c3d", "pressure_kPa" : 234.5, )"
             R"("temperature_C" : 22.0})",
             R"({"model" : "Nexus-TH", "id" : 90, "temperature_C" : 21.5)",
         }) {
        EXPECT_EQ(ParseRtl433Line(line), std::nullopt) << line;
    }
    // A value that is no number is no value.
    const auto reading = ParseRtl433Line(R"({"model" : "X", "id" : 1, "temperature_C" : "hot"})");
    // The line itself is sound, so there is a reading; it merely has nothing to offer, and
    // HandleLine skips such a reading.
    ASSERT_TRUE(reading);
    EXPECT_FALSE(reading->CarriesWeather());
}

}  // namespace
}  // namespace ostrel
