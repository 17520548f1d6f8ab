/*
 * Checks how the text of a weather station's upload becomes readings in the server's units.
 * ParseFormFields first splits and decodes the text into name and value pairs; ParseEcowittUpload
 * or ParseWundergroundUpload then picks the fields it knows and converts them into a
 * StationUpload. Three complete sample uploads go through both steps and are compared by
 * ExpectValues. Short made-up ones cover the choice between two rain gauges and values that must
 * be dropped.
 */
#include "server/measurement/sources/station_upload.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel {
namespace {

// An Ecowitt gateway with a tipping-bucket gauge, as it posts.
constexpr const char* kTippingBucket =
    "PASSKEY=9A1B2C3D4E5F60718293A4B5C6D7E8F9&stationtype=GW1000B_V1.7.3"
    "&dateutc=2026-12-17+21:04:12&tempinf=69.8&humidityin=44&baromrelin=30.012"
    "&baromabsin=29.415&tempf=33.8&humidity=93&winddir=247&windspeedmph=6.9"
    "&windgustmph=11.4&maxdailygust=17.2&rainratein=0.024&eventrainin=0.118"
    "&hourlyrainin=0.024&dailyrainin=0.118&weeklyrainin=0.331&monthlyrainin=1.240"
    "&yearlyrainin=24.016&totalrainin=24.016&solarradiation=0.00&uv=0&wh65batt=0"
    "&freq=868M&model=GW1000_Pro";

// A gateway whose outdoor unit has only a piezo rain sensor.
constexpr const char* kPiezoOnly =
    "PASSKEY=9A1B2C3D4E5F60718293A4B5C6D7E8F9&stationtype=GW2000A_V3.1.2&runtime=184220"
    "&heap=132948&dateutc=2026-12-17+21:04:12&tempinf=70.7&humidityin=41"
    "&baromrelin=29.760&baromabsin=29.163&tempf=23.0&humidity=78&vpd=0.037&winddir=12"
    "&windspeedmph=2.46&windgustmph=3.36&maxdailygust=9.17&solarradiation=0.00&uv=0"
    "&rrain_piezo=0.000&erain_piezo=0.000&hrain_piezo=0.000&drain_piezo=0.067"
    "&wrain_piezo=0.205&mrain_piezo=0.484&yrain_piezo=12.531&ws90cap_volt=5.2&ws90_ver=133"
    "&wh90batt=3.14&freq=868M&model=GW2000A&interval=60";

// The query of a Weather Underground upload.
constexpr const char* kWunderground =
    "ID=IHALVA12&PASSWORD=s3cr%26t&action=updateraw&dateutc=now&tempf=-4.0&humidity=85"
    "&dewptf=-7.6&winddir=315&windspeedmph=12.0&windgustmph=19.0&rainin=0.00"
    "&dailyrainin=0.00&baromin=30.25&solarradiation=-9999&UV=-9999"
    "&softwaretype=EasyWeather+V1.6.4&realtime=1&rtfreq=5";

// Values in the server's units. The tests fill this by position, so the order of the members
// matters.
struct Expected {
    double temperature, airPressure, humidity, precipitation, windSpeed, windDirection;
};

// For uploads that carry all six quantities. Converted values are compared with a tolerance;
// humidity and direction are taken over as sent and precipitation is a whole number, so these must
// match exactly.
void ExpectValues(const StationUpload& upload, const Expected& e) {
    EXPECT_NEAR(*upload.Value(Quantity::Temperature), e.temperature, 1e-4);
    EXPECT_NEAR(*upload.Value(Quantity::AirPressure), e.airPressure, 1e-3);
    EXPECT_EQ(*upload.Value(Quantity::Humidity), e.humidity);
    EXPECT_EQ(*upload.Value(Quantity::Precipitation), e.precipitation);
    EXPECT_NEAR(*upload.Value(Quantity::WindSpeed), e.windSpeed, 1e-6);
    EXPECT_EQ(*upload.Value(Quantity::WindDirection), e.windDirection);
    EXPECT_EQ(upload.Value(Quantity::WindFluctuation), std::nullopt);
    // Indoor readings, battery states and the other rain totals in the samples must not add to the
    // count.
    EXPECT_EQ(upload.Count(), 6u);
}

TEST(StationUploadTest, FormFieldsAreDecoded) {
    // The empty piece between two ampersands is dropped, while "c" without an equals sign is kept
    // with an empty value. Both %20 and + become a space. Broken escapes such as %zz and %4 stay
    // as they are. Names are decoded too: %41 is A.
    EXPECT_EQ(ParseFormFields("a=1&b=&c&&d=x%20y+z&e=%zz&f=%4&%41=%c3%bc"),
              (std::vector<FormField>{{"a", "1"},
                                      {"b", ""},
                                      {"c", ""},
                                      {"d", "x y z"},
                                      {"e", "%zz"},
                                      {"f", "%4"},
                                      {"A", "\xc3\xbc"}}));
    // The second argument bounds the number of fields, so the third pair is left out.
    EXPECT_EQ(ParseFormFields("a=1&b=2&c=3", 2).size(), 2u);
    EXPECT_TRUE(ParseFormFields("").empty());
}

// By hand: (33.8 − 32) × 5/9 = 1.0 °C; 30.012 inHg × 33.8639 = 1016.3233 hPa;
// 6.9 mph × 1.609344 = 11.104474 km/h; 0.118 in × 25.4 = 2.9972 mm → 3.
TEST(StationUploadTest, AnEcowittConsoleWithATippingBucket) {
    const StationUpload upload = ParseEcowittUpload(ParseFormFields(kTippingBucket));
    EXPECT_EQ(upload.protocol, UploadProtocol::Ecowitt);
    EXPECT_EQ(upload.key, "9A1B2C3D4E5F60718293A4B5C6D7E8F9");
    // No PASSWORD field gives nullopt, which differs from a password sent empty.
    EXPECT_EQ(upload.password, std::nullopt);
    // The pressure shows which field is read: baromrelin gives 1016.3233 hPa, whereas baromabsin,
    // 29.415 inHg, would give about 996.1.
    ExpectValues(upload, {1.0, 1016.3233, 93, 3, 11.1044736, 247});
}

// By hand: (23 − 32) × 5/9 = −5.0 °C; 29.760 × 33.8639 = 1007.7897 hPa;
// 2.46 × 1.609344 = 3.958986 km/h; drain_piezo 0.067 in = 1.7018 mm → 2.
TEST(StationUploadTest, AnEcowittConsoleWithOnlyAPiezoGauge) {
    const StationUpload upload = ParseEcowittUpload(ParseFormFields(kPiezoOnly));
    // Only the day's total counts. The weekly wrain_piezo of 0.205 in would be 5.207 mm and give 5
    // instead of 2.
    ExpectValues(upload, {-5.0, 1007.7897, 78, 2, 3.95898624, 12});
}

// The choice goes by field name, not by position: swapping the two fields still gives 1. The piezo
// value, 0.118 in or 3 mm, steps in only when dailyrainin is empty or holds -9999. With neither
// gauge there is no value, rather than 0.
TEST(StationUploadTest, TheTippingBucketComesBeforeThePiezoGauge) {
    const auto rain = [](const std::string& body) {
        return ParseEcowittUpload(ParseFormFields(body)).Value(Quantity::Precipitation);
    };
    EXPECT_EQ(rain("PASSKEY=k&dailyrainin=0.020&drain_piezo=0.118"), 1);  // 0.508 mm
    EXPECT_EQ(rain("PASSKEY=k&drain_piezo=0.118&dailyrainin=0.020"), 1);
    EXPECT_EQ(rain("PASSKEY=k&dailyrainin=&drain_piezo=0.118"), 3);
    EXPECT_EQ(rain("PASSKEY=k&dailyrainin=-9999&drain_piezo=0.118"), 3);
    EXPECT_EQ(rain("PASSKEY=k"), std::nullopt);
}

// By hand: (−4 − 32) × 5/9 = −20 °C; 30.25 × 33.8639 = 1024.3830 hPa;
// 12 mph = 19.312128 km/h; no rain today. dateutc=now is not read.
TEST(StationUploadTest, AWeatherUndergroundGet) {
    const StationUpload upload = ParseWundergroundUpload(ParseFormFields(kWunderground));
    EXPECT_EQ(upload.protocol, UploadProtocol::Wunderground);
    EXPECT_EQ(upload.key, "IHALVA12");
    EXPECT_EQ(upload.password, "s3cr&t");
    // The 0 for precipitation is a real reading, since dailyrainin was sent as 0.00; it counts
    // among the six values.
    ExpectValues(upload, {-20.0, 1024.38298, 85, 0, 19.312128, 315});
}

// Missing marks, junk and values out of range give no value; the rest
// stays.
TEST(StationUploadTest, AFieldThatIsNoValueGivesNone) {
    // Each field fails for its own reason: the mark -9999, a humidity above 100 %, a number with a
    // trailing letter, the word nan, and a direction beyond the full circle. One bad field must
    // not spoil the others, so the rain is still read.
    const StationUpload upload = ParseWundergroundUpload(
        ParseFormFields("ID=x&PASSWORD=y&tempf=-9999&humidity=101&baromin=30.1x&windspeedmph=nan"
                        "&winddir=361&dailyrainin=0.5"));
    for (Quantity q : {Quantity::Temperature, Quantity::Humidity, Quantity::AirPressure,
                       Quantity::WindSpeed, Quantity::WindDirection})
        EXPECT_EQ(upload.Value(q), std::nullopt) << QuantityKey(q);
    EXPECT_EQ(upload.Value(Quantity::Precipitation), 13);  // 12.7 mm
    // A missing PASSKEY gives nullopt and not an empty key, and the upload is parsed all the same.
    EXPECT_EQ(ParseEcowittUpload(ParseFormFields("tempf=50")).key, std::nullopt);
}

}  // namespace
}  // namespace ostrel
