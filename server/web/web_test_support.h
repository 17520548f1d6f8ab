// For the web face's tests: what a desktop client receives for the same
// records (the bytes of a value or history reply, decoded), and checks that
// the JSON of /api/current and /api/history carries exactly that. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <string>
#include <vector>

#include "common/display_format.h"
#include "common/measured_quantity.h"
#include "common/net_message.h"
#include "common/net_message_decoder.h"
#include "tests/support/web_sample.h"  // AllFrom

namespace ostrel::test {

// A reply as a desktop client receives it: its bytes on the wire, decoded.
inline CNetMessage ThroughTheWire(CNetMessage& reply) {
    CNetMessageDecoder decoder(NetSender::Server);
    decoder.Append(EncodeNetMessage(reply));
    CNetMessage received;
    std::vector<TraceLine> trace;
    EXPECT_EQ(decoder.Next(received, trace), CNetMessageDecoder::Result::Message);
    return received;
}

// The values of a value reply (1500) carrying values.
inline CMeasuredData ValuesReply(const CMeasuredData& values) {
    CNetMessage reply(NETMSG_DATA);
    reply.SetMeasuredData(values);
    const CNetMessage received = ThroughTheWire(reply);
    return received.GetMeasuredData() ? *received.GetMeasuredData() : CMeasuredData();
}

// The rows of a history reply (1520) carrying rows.
inline std::vector<CHistoryEntry> HistoryReply(const std::vector<CHistoryEntry>& rows) {
    CNetMessage reply(NETMSG_HISTORY);
    reply.SetHistory(rows);
    const CNetMessage received = ThroughTheWire(reply);
    return received.GetHistory() ? *received.GetHistory() : std::vector<CHistoryEntry>();
}

inline QJsonObject Parse(const std::string& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                     << text.substr(0, 400);
    return document.object();
}

// A JSON number reads back as the float it stands for; a value that is not
// finite is null.
inline void ExpectFloat(const QJsonValue& json, float expected, const char* what) {
    if (!std::isfinite(expected)) {
        EXPECT_TRUE(json.isNull()) << what;
        return;
    }
    ASSERT_TRUE(json.isDouble()) << what;
    EXPECT_EQ(static_cast<float>(json.toDouble()), expected) << what;
}

inline void ExpectInt(const QJsonValue& json, std::int64_t expected, const char* what) {
    ASSERT_TRUE(json.isDouble()) << what;
    EXPECT_EQ(json.toInteger(), expected) << what;
}

// A precipitation value; its missing marker is null.
inline void ExpectPrecipitation(const QJsonValue& json, std::int32_t expected, const char* what) {
    if (IsMissing(expected)) {
        EXPECT_TRUE(json.isNull()) << what;
        return;
    }
    ExpectInt(json, expected, what);
}

inline void ExpectTriple(const QJsonObject& values, const char* name, float current, float min,
                         float max) {
    const QJsonObject triple = values[name].toObject();
    ExpectFloat(triple["Aktuell"], current, name);
    ExpectFloat(triple["Min"], min, name);
    ExpectFloat(triple["Max"], max, name);
}

inline std::int64_t Seconds(const QJsonValue& iso) {
    const QDateTime time = QDateTime::fromString(iso.toString(), Qt::ISODate);
    EXPECT_TRUE(time.isValid()) << iso.toString().toStdString();
    return time.toSecsSinceEpoch();
}

// /api/current's "Werte" carries every value of the value reply v, with
// Perolin's compass name and fluctuation degrees; a missing value is null
// (the fluctuation is missing when sources give it none).
inline void ExpectValuesCarry(const QJsonObject& w, const CMeasuredData& v,
                              const QuantitySources& sources) {
    ExpectFloat(w["Windrichtung"], v.GetWindDirection(), "Windrichtung");
    if (IsMissing(v.GetWindDirection())) {
        EXPECT_TRUE(w["Windrichtungsname"].isNull());
    } else {
        EXPECT_EQ(w["Windrichtungsname"].toString().toStdString(),
                  WindDirectionName(v.GetWindDirection()));
    }
    if (sources[static_cast<std::size_t>(Quantity::WindFluctuation)] == ValueSource::None) {
        EXPECT_TRUE(w["Windschwankung"].isNull());
        EXPECT_TRUE(w["Schwankung"].isNull());
    } else {
        ExpectInt(w["Windschwankung"], v.GetWindFluctuation(), "Windschwankung");
        ExpectFloat(w["Schwankung"], FluctuationDegrees(v.GetWindFluctuation()), "Schwankung");
    }
    ExpectTriple(w, "Windsgeschwindigkeit", v.GetWindSpeed(), v.GetWindSpeedMin(),
                 v.GetWindSpeedMax());
    ExpectTriple(w, "Temperatur", v.GetTemperature(), v.GetTemperatureMin(), v.GetTemperatureMax());
    ExpectTriple(w, "Luftdruck", v.GetAirPressure(), v.GetAirPressureMin(), v.GetAirPressureMax());
    ExpectTriple(w, "Luftfeuchtigkeit", v.GetHumidity(), v.GetHumidityMin(), v.GetHumidityMax());
    const QJsonObject rain = w["Niederschlag"].toObject();
    ExpectPrecipitation(rain["Aktuell"], v.GetPrecipitation(), "Niederschlag");
    ExpectPrecipitation(rain["Min"], v.GetPrecipitationMin(), "Niederschlag Min");
    ExpectPrecipitation(rain["Max"], v.GetPrecipitationMax(), "Niederschlag Max");
}

// /api/history's "Zeilen" are the rows of the history reply, in its order,
// with strictly increasing instants; missing values are null (a row's
// fluctuation with its wind direction).
inline void ExpectRowsCarry(const QJsonArray& rows, const std::vector<CHistoryEntry>& wire) {
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(wire.size()));
    std::int64_t previous = -1;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject row = rows[i].toObject();
        const CHistoryEntry& entry = wire[static_cast<std::size_t>(i)];
        const std::int64_t time = Seconds(row["Timestamp"]);
        EXPECT_EQ(time, entry.m_Time);
        EXPECT_GT(time, previous);
        previous = time;
        ExpectFloat(row["Windrichtung"], entry.m_WindDirection, "Windrichtung");
        if (IsMissing(entry.m_WindDirection)) {
            EXPECT_TRUE(row["Windschwankung"].isNull());
        } else {
            ExpectInt(row["Windschwankung"], entry.m_WindFluctuation, "Windschwankung");
        }
        ExpectFloat(row["Windsgeschwindigkeit"], entry.m_WindSpeed, "Windsgeschwindigkeit");
        ExpectFloat(row["Temperatur"], entry.m_Temperature, "Temperatur");
        ExpectFloat(row["Luftdruck"], entry.m_AirPressure, "Luftdruck");
        ExpectFloat(row["Luftfeuchtigkeit"], entry.m_Humidity, "Luftfeuchtigkeit");
        ExpectPrecipitation(row["Niederschlag"], entry.m_Precipitation, "Niederschlag");
    }
}

}  // namespace ostrel::test
