// The records that server and client exchange: plain value classes that
// write and read themselves through a CArchive in wire order. Copying copies
// every field. CMeasuredData traces its Serialize calls (see trace.h).
#pragma once

#include <cstdint>
#include <string>

#include "common/archive.h"

namespace ostrel {

// One set of current values with the minima and maxima of the last 24 hours.
// 65 bytes on the wire.
class CMeasuredData {
public:
    static constexpr std::size_t kWireSize = 65;

    CMeasuredData() = default;
    CMeasuredData(float windDirection, std::uint8_t windFluctuation, float windSpeed,
                  float temperature, float airPressure, float humidity, std::int32_t precipitation,
                  float windSpeedMin, float temperatureMin, float airPressureMin, float humidityMin,
                  std::int32_t precipitationMin, float windSpeedMax, float temperatureMax,
                  float airPressureMax, float humidityMax, std::int32_t precipitationMax);

    float GetWindDirection() const { return m_WindDirection; }
    std::uint8_t GetWindFluctuation() const { return m_WindFluctuation; }
    float GetWindSpeed() const { return m_WindSpeed; }
    float GetTemperature() const { return m_Temperature; }
    float GetAirPressure() const { return m_AirPressure; }
    float GetHumidity() const { return m_Humidity; }
    std::int32_t GetPrecipitation() const { return m_Precipitation; }
    float GetWindSpeedMin() const { return m_WindSpeedMin; }
    float GetTemperatureMin() const { return m_TemperatureMin; }
    float GetAirPressureMin() const { return m_AirPressureMin; }
    float GetHumidityMin() const { return m_HumidityMin; }
    std::int32_t GetPrecipitationMin() const { return m_PrecipitationMin; }
    float GetWindSpeedMax() const { return m_WindSpeedMax; }
    float GetTemperatureMax() const { return m_TemperatureMax; }
    float GetAirPressureMax() const { return m_AirPressureMax; }
    float GetHumidityMax() const { return m_HumidityMax; }
    std::int32_t GetPrecipitationMax() const { return m_PrecipitationMax; }

    void Copy(const CMeasuredData& other) { *this = other; }
    void Serialize(CArchive& ar);

private:
    float m_WindDirection = 0;
    std::uint8_t m_WindFluctuation = 0;
    float m_WindSpeed = 0;
    float m_Temperature = 0;
    float m_AirPressure = 0;
    float m_Humidity = 0;
    std::int32_t m_Precipitation = 0;
    float m_WindSpeedMin = 0;
    float m_TemperatureMin = 0;
    float m_AirPressureMin = 0;
    float m_HumidityMin = 0;
    std::int32_t m_PrecipitationMin = 0;
    float m_WindSpeedMax = 0;
    float m_TemperatureMax = 0;
    float m_AirPressureMax = 0;
    float m_HumidityMax = 0;
    std::int32_t m_PrecipitationMax = 0;
};

// A user's credentials as typed: two texts.
class CUserLoginData {
public:
    CUserLoginData() = default;
    CUserLoginData(std::string userName, std::string password)
        : m_UserName(std::move(userName)), m_Password(std::move(password)) {}

    void SetLoginData(const std::string& userName, const std::string& password) {
        m_UserName = userName;
        m_Password = password;
    }
    std::string GetUserName() const { return m_UserName; }
    std::string GetPassword() const { return m_Password; }
    void Serialize(CArchive& ar);
    bool operator==(const CUserLoginData&) const = default;

private:
    std::string m_UserName;
    std::string m_Password;
};

enum WarningType : std::int16_t { BlackIce = 1, Storm = 2 };

// One entry of the warnings log: Timestamp text, Typ, User text.
class CLogWarningData {
public:
    CLogWarningData() = default;
    CLogWarningData(std::string timestamp, std::int16_t typ, std::string user)
        : m_Timestamp(std::move(timestamp)), m_Typ(typ), m_User(std::move(user)) {}

    std::string GetTimestamp() const { return m_Timestamp; }
    std::int16_t GetTyp() const { return m_Typ; }
    std::string GetUser() const { return m_User; }
    void Serialize(CArchive& ar);
    bool operator==(const CLogWarningData&) const = default;

private:
    std::string m_Timestamp;
    std::int16_t m_Typ = 0;
    std::string m_User;
};

// The client's name for the same record.
using CWarnungData = CLogWarningData;

// One stored row of the last 24 hours as the history reply carries it: the
// row's time (seconds since 1970-01-01 UTC, 32-bit unsigned) and the seven
// current-value fields in the order and encoding of CMeasuredData. 29 bytes
// on the wire; a plain value, compared field by field.
struct CHistoryEntry {
    static constexpr std::size_t kWireSize = 29;

    std::uint32_t m_Time = 0;
    float m_WindDirection = 0;
    std::uint8_t m_WindFluctuation = 0;
    float m_WindSpeed = 0;
    float m_Temperature = 0;
    float m_AirPressure = 0;
    float m_Humidity = 0;
    std::int32_t m_Precipitation = 0;

    void Serialize(CArchive& ar);
    bool operator==(const CHistoryEntry&) const = default;
};

}  // namespace ostrel
