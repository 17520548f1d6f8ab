#include "server/measurement/measured_data_manager.h"

#include <ctime>

#include "platform/message_box.h"

namespace ostrel {
namespace {

constexpr std::int64_t kWindowSeconds = 86400;
constexpr float kFloatMinStart = 500000.0f;
constexpr std::int32_t kIntMinStart = 500000;

// The station's line: fixed, as existing stations are wired for it.
constexpr int kBaudRate = 19200;
constexpr std::uint8_t kStopBits = 2;  // two
constexpr std::uint8_t kParity = 0;    // none

// Reader index for the Interface setting; -1 for an unsupported one.
int ReaderIndex(std::int32_t interfaceSetting) {
    switch (interfaceSetting) {
        case 0:
            return 4;  // "RANDOM": simulation
        case 2:
            return 0;  // "COM1"
        case 3:
            return 1;  // "COM2"
        default:
            return -1;  // "Maske" and anything else
    }
}

// The low 8 bits of value truncated toward zero. A value that no 32-bit
// integer holds (NaN included) gives the conversion's out-of-range result
// 0x80000000, whose low byte is 0.
std::uint8_t TruncatedLowByte(float value) {
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return 0;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
}

}  // namespace

CMeasuredDataManager::CMeasuredDataManager(IServerContext& context)
    : m_context(context), m_now([] { return static_cast<std::int64_t>(std::time(nullptr)); }) {}

CMeasuredDataManager::~CMeasuredDataManager() {
    try {
        if (m_pSet && m_pSet->IsOpen()) m_pSet->Close();
    } catch (...) {
        // Nothing is left to report to at this point.
    }
    m_pSet.reset();
    try {
        if (m_database.IsOpen()) m_database.Close();
    } catch (...) {
    }
    m_reader.Stop();
}

void CMeasuredDataManager::Open() {
    try {
        m_database.OpenEx(m_context.GetDBConnectStrings().wertDB, 0);
        m_pSet = std::make_unique<CMesuredDataTab>(&m_database);
        m_pSet->Open();
    } catch (const CDBException& e) {
        ShowAppMessageBox("DB-Exception: " + e.m_strError + " \n " + e.m_strStateNativeOrigin,
                          MbIcon::Warning);
        return;
    } catch (...) {
        ShowAppMessageBox("An unknown error has occured!!", MbIcon::Warning);
        return;
    }

    const MeasurementSettings settings = m_context.GetMeasurementSettings();
    const int index = ReaderIndex(settings.m_Interface);
    if (index < 0) ShowAppMessageBox("Option not supported!!", MbIcon::Warning);
    // With an unsupported interface the reader starts no thread and its
    // values stay 0.
    m_reader.Start(index, kBaudRate, kStopBits, kParity,
                   static_cast<std::uint8_t>(settings.m_ByteSize & 0xFF));
}

bool CMeasuredDataManager::IsSetOpen() const {
    return m_pSet && m_pSet->IsOpen();
}

std::unique_ptr<CMeasuredData> CMeasuredDataManager::GetCurrentData() {
    m_context.Log("GetCurrentData gestartet...", kLogTrace);
    const std::int64_t windowStart = m_now() - kWindowSeconds;
    if (!IsSetOpen()) {
        m_context.Log("Messwert-Tabelle nicht geöffnet!", kLogFailure);
        return nullptr;
    }
    try {
        const float windSpeed = m_reader.GetWindSpeed();
        const std::uint8_t windFluctuation = TruncatedLowByte(m_reader.GetWindFluctuation());
        const float temperature = m_reader.GetTemperature();
        const float airPressure = m_reader.GetAirPressure();
        const float humidity = m_reader.GetHumidity();
        const std::int32_t precipitation = m_reader.GetPrecipitation();
        const float windDirection = m_reader.GetWindDirection();

        float windSpeedMin = kFloatMinStart, temperatureMin = kFloatMinStart;
        float airPressureMin = kFloatMinStart, humidityMin = kFloatMinStart;
        std::int32_t precipitationMin = kIntMinStart;
        float windSpeedMax = 0.0f, temperatureMax = 0.0f, airPressureMax = 0.0f, humidityMax = 0.0f;
        std::int32_t precipitationMax = 0;
        m_context.Log("Begin Min/Max-Berechnung...", kLogTrace);

        const auto track = [](auto value, auto& min, auto& max) {
            if (min > value) min = value;
            if (max < value) max = value;
        };
        CMesuredDataTab& set = *m_pSet;
        set.MoveLast();
        // Rows are in insertion order: the first row older than the window
        // ends the walk. A row stamped exactly at the window start counts.
        while (!set.IsBOF() && set.m_Timestamp >= windowStart) {
            track(set.m_Windsgeschwindigkeit, windSpeedMin, windSpeedMax);
            track(set.m_Temperatur, temperatureMin, temperatureMax);
            track(set.m_Luftdruck, airPressureMin, airPressureMax);
            track(set.m_Luftfeuchtigkeit, humidityMin, humidityMax);
            track(set.m_Niederschlag, precipitationMin, precipitationMax);
            set.MovePrev();
        }

        m_context.Log("Ende Min/Max-Berechnung...", kLogTrace);
        return std::make_unique<CMeasuredData>(
            windDirection, windFluctuation, windSpeed, temperature, airPressure, humidity,
            precipitation, windSpeedMin, temperatureMin, airPressureMin, humidityMin,
            precipitationMin, windSpeedMax, temperatureMax, airPressureMax, humidityMax,
            precipitationMax);
    } catch (const CDBException& e) {
        m_context.Log("DB-Exception: \"" + e.m_strStateNativeOrigin + "\" \"" + e.m_strError + "\"",
                      kLogFailure);
    } catch (...) {
        m_context.Log("Allgemeine Exception: An Error has occured!!", kLogFailure);
    }
    return nullptr;
}

bool CMeasuredDataManager::CheckBlackIce() {
    const std::unique_ptr<CMeasuredData> data = GetCurrentData();
    if (!data) return false;
    // The row before the newest holds the previous temperature; with only
    // one row there is nothing to compare with, and the answer is no.
    m_pSet->MoveLast();
    if (m_pSet->IsBOF()) return false;
    m_pSet->MovePrev();
    if (m_pSet->IsBOF()) return false;
    const float previous = m_pSet->m_Temperatur;
    const float temperature = data->GetTemperature();
    return data->GetHumidity() >= 90.0f && temperature < previous && temperature < 0.0f;
}

bool CMeasuredDataManager::CheckStorm() {
    const std::unique_ptr<CMeasuredData> data = GetCurrentData();
    if (!data) return false;
    const float limit = data->GetAirPressure() + 15.0f;
    return data->GetWindSpeed() >= 70.0f && data->GetAirPressureMax() >= limit;
}

int CMeasuredDataManager::AutoProcessData() {
    m_context.Log("AutoProcessData gestartet...", kLogTrace);
    const std::int64_t now = m_now();
    if (!IsSetOpen()) {
        m_context.Log("Messwert-Tabelle nicht geöffnet!", kLogFailure);
        return kProcessFailed;
    }
    try {
        CMesuredDataTab& set = *m_pSet;
        set.AddNew();
        set.m_Timestamp = now;
        set.m_Windsgeschwindigkeit = m_reader.GetWindSpeed();
        set.m_Windschwankung = TruncatedLowByte(m_reader.GetWindFluctuation());
        set.m_Temperatur = m_reader.GetTemperature();
        set.m_Luftfeuchtigkeit = m_reader.GetHumidity();
        set.m_Luftdruck = m_reader.GetAirPressure();
        set.m_Niederschlag = m_reader.GetPrecipitation();
        set.m_Windrichtung = m_reader.GetWindDirection();
        set.Update();
        m_context.Log("Neuer Messwert-Datensatz eingefügt", kLogTrace);

        if (CheckBlackIce()) {
            m_context.Log("Glatteiswarnung festgestellt", kLogTrace);
            return kBlackIce;
        }
        if (CheckStorm()) {
            m_context.Log("Sturmwarnung festgestellt", kLogTrace);
            return kStorm;
        }
        m_context.Log("Keine Warnungen festgestellt", kLogTrace);
        return kNoWarning;
    } catch (const CDBException& e) {
        m_context.Log("DB-Exception: \"" + e.m_strStateNativeOrigin + "\" \"" + e.m_strError + "\"",
                      kLogFailure);
    } catch (...) {
        m_context.Log("Allgemeine Exception: An Error has occured!!", kLogFailure);
    }
    return kProcessFailed;
}

}  // namespace ostrel
