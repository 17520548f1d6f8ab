#include "server/measurement/measured_data_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <type_traits>

#include "platform/message_box.h"
#include "server/measurement/history_instants.h"

namespace ostrel {
namespace {

constexpr std::int64_t kWindowSeconds = 86400;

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

// Minimum and maximum of one quantity over the walk, seeded by the first
// value met. A value that is not finite (a NaN or an infinity the station
// sent) is no measurement and enters neither.
template <class T>
struct Range {
    T min{};
    T max{};
    bool seeded = false;
    void Add(T value) {
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(value)) return;
        }
        if (!seeded) {
            min = max = value;
            seeded = true;
            return;
        }
        if (min > value) min = value;
        if (max < value) max = value;
    }
    // Without a row in the window, both are the current value.
    void SeedIfEmpty(T current) {
        if (!seeded) min = max = current;
    }
};

}  // namespace

CMeasuredDataManager::CMeasuredDataManager(IServerContext& context)
    : m_context(context), m_now([] { return static_cast<std::int64_t>(std::time(nullptr)); }) {}

CMeasuredDataManager::~CMeasuredDataManager() {
    try {
        if (IsSetOpen() && !m_pending.Empty()) {
            // One last attempt, whatever the retry interval says.
            m_retry.Succeeded();
            TryFlush();
            ReportOutageEnd();
        }
        ReportUnstored();
    } catch (...) {
        // Nothing is left to report to at this point.
    }
    try {
        if (m_pSet && m_pSet->IsOpen()) m_pSet->Close();
    } catch (...) {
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
        CMesuredDataTab::EnsureTimeIndex(m_database);
        LoadWindow(m_now() - kWindowSeconds);
    } catch (const CDBException& e) {
        m_pSet.reset();
        ShowAppMessageBox("DB-Exception: " + e.m_strError + " \n " + e.m_strStateNativeOrigin,
                          MbIcon::Warning);
        return;
    } catch (...) {
        m_pSet.reset();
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

void CMeasuredDataManager::LoadWindow(std::int64_t windowStart) {
    // The table walk: newest backwards until the first row older than the
    // window (kept, it ends later walks too) or the first row; at least two
    // rows when the table has them, for the black-ice rule.
    std::vector<MeasuredRow> newestFirst;
    CMesuredDataTab& set = *m_pSet;
    set.MoveLast();
    while (!set.IsBOF()) {
        newestFirst.push_back(set.GetRow());
        if (set.m_Timestamp < windowStart && newestFirst.size() >= 2) break;
        set.MovePrev();
    }
    const bool reachesStart = set.IsBOF();
    std::reverse(newestFirst.begin(), newestFirst.end());
    m_window.Reset(std::move(newestFirst), reachesStart);
}

std::vector<const MeasuredRow*> CMeasuredDataManager::WalkWindow(std::int64_t windowStart) {
    bool complete = false;
    std::vector<const MeasuredRow*> rows = m_window.Walk(windowStart, complete);
    if (complete) return rows;
    // The clock went back past what memory holds: walk the table once more.
    // Queued rows are not in the table yet; they join behind its rows.
    LoadWindow(windowStart);
    for (const MeasuredRow& row : m_pending.Entries()) m_window.Append(row);
    return m_window.Walk(windowStart, complete);
}

MeasuredRow CMeasuredDataManager::ReadReaderRow(std::int64_t now) const {
    // The reader's getters in the order in which the row is filled.
    MeasuredRow row;
    row.timestamp = now;
    row.windSpeed = m_reader.GetWindSpeed();
    row.windFluctuation = TruncatedLowByte(m_reader.GetWindFluctuation());
    row.temperature = m_reader.GetTemperature();
    row.humidity = m_reader.GetHumidity();
    row.airPressure = m_reader.GetAirPressure();
    row.precipitation = m_reader.GetPrecipitation();
    row.windDirection = m_reader.GetWindDirection();
    return row;
}

void CMeasuredDataManager::LogException(const CDBException& e) {
    m_context.Log("DB-Exception: \"" + e.m_strStateNativeOrigin + "\" \"" + e.m_strError + "\"",
                  kLogFailure);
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

        m_context.Log("Begin Min/Max-Berechnung...", kLogTrace);
        Range<float> windSpeedRange, temperatureRange, airPressureRange, humidityRange;
        Range<std::int32_t> precipitationRange;
        for (const MeasuredRow* row : WalkWindow(windowStart)) {
            windSpeedRange.Add(row->windSpeed);
            temperatureRange.Add(row->temperature);
            airPressureRange.Add(row->airPressure);
            humidityRange.Add(row->humidity);
            precipitationRange.Add(row->precipitation);
        }
        windSpeedRange.SeedIfEmpty(windSpeed);
        temperatureRange.SeedIfEmpty(temperature);
        airPressureRange.SeedIfEmpty(airPressure);
        humidityRange.SeedIfEmpty(humidity);
        precipitationRange.SeedIfEmpty(precipitation);

        m_context.Log("Ende Min/Max-Berechnung...", kLogTrace);
        return std::make_unique<CMeasuredData>(
            windDirection, windFluctuation, windSpeed, temperature, airPressure, humidity,
            precipitation, windSpeedRange.min, temperatureRange.min, airPressureRange.min,
            humidityRange.min, precipitationRange.min, windSpeedRange.max, temperatureRange.max,
            airPressureRange.max, humidityRange.max, precipitationRange.max);
    } catch (const CDBException& e) {
        LogException(e);
    } catch (...) {
        m_context.Log("Allgemeine Exception: An Error has occured!!", kLogFailure);
    }
    return nullptr;
}

std::vector<CHistoryEntry> CMeasuredDataManager::GetHistory() {
    const std::int64_t windowStart = m_now() - kWindowSeconds;
    if (!IsSetOpen()) {
        m_context.Log("Messwert-Tabelle nicht geöffnet!", kLogFailure);
        return {};
    }
    try {
        std::vector<const MeasuredRow*> rows = WalkWindow(windowStart);
        std::reverse(rows.begin(), rows.end());
        return HistoryEntries(rows, kHistoryRows);
    } catch (const CDBException& e) {
        LogException(e);
    } catch (...) {
        m_context.Log("Allgemeine Exception: An Error has occured!!", kLogFailure);
    }
    return {};
}

bool CMeasuredDataManager::CheckBlackIce() {
    const std::unique_ptr<CMeasuredData> data = GetCurrentData();
    if (!data) return false;
    // The row before the newest holds the previous temperature; with only
    // one row there is nothing to compare with, and the answer is no.
    const MeasuredRow* previousRow = m_window.BeforeNewest();
    if (previousRow == nullptr) return false;
    const float previous = previousRow->temperature;
    const float temperature = data->GetTemperature();
    return data->GetHumidity() >= 90.0f && temperature < previous && temperature < 0.0f;
}

bool CMeasuredDataManager::CheckStorm() {
    const std::unique_ptr<CMeasuredData> data = GetCurrentData();
    if (!data) return false;
    const float limit = data->GetAirPressure() + 15.0f;
    return data->GetWindSpeed() >= 70.0f && data->GetAirPressureMax() >= limit;
}

void CMeasuredDataManager::Insert(const MeasuredRow& row) {
    m_pSet->AddNew();
    m_pSet->SetRow(row);
    m_pSet->Update();
}

void CMeasuredDataManager::NoteWriteFailure(const CDBException& e) {
    m_retry.Failed();
    if (m_outage) return;
    m_outage = true;
    LogException(e);
}

void CMeasuredDataManager::QueueRow(const MeasuredRow& row) {
    if (m_pending.Queue(row)) {
        m_context.Log("Warteschlange der Messwerte voll: älteste Datensätze werden verworfen",
                      kLogFailure);
    }
}

bool CMeasuredDataManager::TryFlush() {
    if (m_pending.Empty()) return true;
    if (!m_retry.Due()) return false;
    try {
        m_pending.Flush([this](const MeasuredRow& row) { Insert(row); });
        m_retry.Succeeded();
        return true;
    } catch (const CDBException& e) {
        NoteWriteFailure(e);
        return false;
    }
}

bool CMeasuredDataManager::Store(const MeasuredRow& row) {
    if (!TryFlush()) {
        QueueRow(row);
        return false;
    }
    try {
        Insert(row);
        m_retry.Succeeded();
        return true;
    } catch (const CDBException& e) {
        NoteWriteFailure(e);
        QueueRow(row);
        return false;
    }
}

void CMeasuredDataManager::ReportOutageEnd() {
    if (!m_pending.Empty()) return;
    const auto counts = m_pending.TakeCounts();
    if (counts.written > 0) {
        m_context.Log(
            "Messwert-Datensätze nachträglich gespeichert: " + std::to_string(counts.written),
            kLogEvent);
    }
    if (counts.dropped > 0) {
        m_context.Log(
            "Messwert-Datensätze verworfen (Warteschlange voll): " + std::to_string(counts.dropped),
            kLogFailure);
    }
    m_outage = false;
}

void CMeasuredDataManager::ReportUnstored() {
    const std::size_t unstored = m_pending.Size() + m_pending.TakeCounts().dropped;
    if (unstored == 0) return;
    const std::string text = "Messwert-Datensätze nicht gespeichert: " + std::to_string(unstored);
    // The log database may be closed already by now.
    std::fprintf(stderr, "Halvane: %s\n", text.c_str());
    m_context.Log(text, kLogFailure);
    m_pending.Clear();
}

void CMeasuredDataManager::FlushPending() {
    try {
        if (!IsSetOpen()) return;
        TryFlush();
        ReportOutageEnd();
    } catch (...) {
        // A failure to log is not worth ending the caller's timer for.
    }
}

int CMeasuredDataManager::AutoProcessData() {
    m_context.Log("AutoProcessData gestartet...", kLogTrace);
    const std::int64_t now = m_now();
    if (!IsSetOpen()) {
        m_context.Log("Messwert-Tabelle nicht geöffnet!", kLogFailure);
        return kProcessFailed;
    }
    try {
        const MeasuredRow row = ReadReaderRow(now);
        if (Store(row)) {
            m_context.Log("Neuer Messwert-Datensatz eingefügt", kLogTrace);
        } else {
            m_context.Log("Neuer Messwert-Datensatz zwischengespeichert, wartend: " +
                              std::to_string(m_pending.Size()),
                          kLogTrace);
        }
        m_window.Append(row);
        ReportOutageEnd();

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
        LogException(e);
    } catch (...) {
        m_context.Log("Allgemeine Exception: An Error has occured!!", kLogFailure);
    }
    return kProcessFailed;
}

}  // namespace ostrel
