#include "server/measurement/measured_data_manager.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>
#include <type_traits>

#include "platform/message_box.h"
#include "server/measurement/history_instants.h"
#include "server/storage/stderr_log.h"

namespace ostrel {
namespace {

using Clock = CDatabaseWorker::Clock;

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
// value met. A missing value, or an infinity the station sent, is no
// measurement and enters neither.
template <class T>
struct Range {
    T min{};
    T max{};
    bool seeded = false;
    bool missingMet = false;  // a missing value was met
    void Add(T value) {
        if (IsMissing(value)) {
            missingMet = true;
            return;
        }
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
    // Without a value in the window, both are missing when a missing value
    // was met, else the current value.
    void SeedIfEmpty(T current, T missing) {
        if (!seeded) min = max = missingMet ? missing : current;
    }
};

// A cycle's precipitation as the row's whole millimetres (rounded); missing
// when it is not a number or its rounding is no 32-bit integer other than
// the marker.
std::int32_t PrecipitationOf(double value) {
    if (!(value > -2147483647.5 && value < 2147483647.5)) return kMissingPrecipitation;
    return static_cast<std::int32_t>(std::lround(value));
}

}  // namespace

CMeasuredDataManager::CMeasuredDataManager(IServerContext& context)
    : m_context(context), m_now([] { return static_cast<std::int64_t>(std::time(nullptr)); }) {}

CMeasuredDataManager::~CMeasuredDataManager() {
    try {
        Close();
    } catch (...) {
        // Nothing is left to report to at this point.
    }
    m_reader.Stop();
}

// ---------------------------------------------------------------- UI thread

void CMeasuredDataManager::Open() {
    if (m_started) return;
    m_started = true;
    m_workerContext.Refresh();
    m_connect = m_context.GetDBConnectStrings().wertDB;
    m_loadStart = m_now() - kWindowSeconds;
    m_worker.Start([this] { return WriteWaiting(); });

    const MeasurementSettings settings = m_context.GetMeasurementSettings();
    const int index = ReaderIndex(settings.m_Interface);
    m_readerIndex = index;
    if (index < 0) ShowAppMessageBox("Option not supported!!", MbIcon::Warning);
    // With an unsupported interface the reader starts no thread and its
    // values stay 0. It runs whether or not the database is there: rows wait.
    m_reader.Start(index, kBaudRate, kStopBits, kParity,
                   static_cast<std::uint8_t>(settings.m_ByteSize & 0xFF));
}

bool CMeasuredDataManager::Close() {
    const bool ended = m_worker.Stop(CDatabaseWorker::kStopBound, [this] { FinishOnWorker(); });
    m_replies.Drain();
    ReportUnstored();
    return ended;
}

void CMeasuredDataManager::SetRetryInterval(std::chrono::milliseconds interval) {
    m_worker.Call([this, interval] {
        m_retry.SetInterval(interval);
        m_openGate.SetInterval(interval);
    });
    m_worker.Wake();
}

bool CMeasuredDataManager::WaitIdle(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !m_worker.WaitIdle(left)) return false;
        if (!m_replies.HasCalls()) return true;
        m_replies.Drain();
    }
}

bool CMeasuredDataManager::HasValues() const {
    return m_started && (m_loaded || !m_window.Empty());
}

std::vector<const MeasuredRow*> CMeasuredDataManager::WalkWindow(std::int64_t now) {
    const std::int64_t windowStart = now - kWindowSeconds;
    bool complete = false;
    std::vector<const MeasuredRow*> rows =
        m_window.Walk(windowStart, now + kFutureTolerance, complete);
    if (!complete && m_loaded && !m_reloadAsked) {
        // The clock went back past what memory holds: the tail is loaded
        // again; until then the walk answers from memory.
        m_reloadAsked = true;
        m_worker.Post([this, windowStart] {
            m_loadStart = windowStart;
            m_loadWanted = true;
            m_worker.Wake();  // the pending work loads it
        });
    }
    return rows;
}

void CMeasuredDataManager::ApplyLoaded(const LoadedTail& tail) {
    m_lastLoadRows = tail.rows.size();
    m_window.ReplaceTail(tail.rows, tail.reachesStart, tail.storedThrough);
    m_loaded = true;
    m_reloadAsked = false;
}

CycleValues CMeasuredDataManager::ReaderValues() const {
    // The reader's getters in the order in which the row is filled.
    const bool station = m_readerIndex == 0 || m_readerIndex == 1;
    const ValueSource wind = m_readerIndex < 0 ? ValueSource::None
                             : station         ? ValueSource::Station
                                               : ValueSource::Simulation;
    const ValueSource rest = m_readerIndex < 0 ? ValueSource::None : ValueSource::Simulation;
    CycleValues values;
    values.Set(Quantity::WindSpeed, m_reader.GetWindSpeed(), wind);
    values.Set(Quantity::WindFluctuation, m_reader.GetWindFluctuation(), wind);
    values.Set(Quantity::Temperature, m_reader.GetTemperature(), rest);
    values.Set(Quantity::Humidity, m_reader.GetHumidity(), rest);
    values.Set(Quantity::AirPressure, m_reader.GetAirPressure(), rest);
    values.Set(Quantity::Precipitation, m_reader.GetPrecipitation(), rest);
    values.Set(Quantity::WindDirection, m_reader.GetWindDirection(), wind);
    return values;
}

MeasuredRow CMeasuredDataManager::RowOf(const CycleValues& values, std::int64_t now) {
    const auto single = [&values](Quantity q) { return static_cast<float>(values.Value(q)); };
    MeasuredRow row;
    row.timestamp = now;
    row.windSpeed = single(Quantity::WindSpeed);
    const float fluctuation = single(Quantity::WindFluctuation);
    row.windFluctuation = IsMissing(fluctuation)
                              ? std::nullopt
                              : std::optional<std::uint8_t>(TruncatedLowByte(fluctuation));
    row.temperature = single(Quantity::Temperature);
    row.humidity = single(Quantity::Humidity);
    row.airPressure = single(Quantity::AirPressure);
    row.precipitation = PrecipitationOf(values.Value(Quantity::Precipitation));
    row.windDirection = single(Quantity::WindDirection);
    return row;
}

QuantitySources CMeasuredDataManager::SourcesOf(const CycleValues& values, const MeasuredRow& row) {
    QuantitySources sources = values.sources;
    const auto none = [&sources](Quantity q) {
        sources[static_cast<std::size_t>(q)] = ValueSource::None;
    };
    if (IsMissing(row.temperature)) none(Quantity::Temperature);
    if (IsMissing(row.airPressure)) none(Quantity::AirPressure);
    if (IsMissing(row.humidity)) none(Quantity::Humidity);
    if (IsMissing(row.precipitation)) none(Quantity::Precipitation);
    if (IsMissing(row.windSpeed)) none(Quantity::WindSpeed);
    if (IsMissing(row.windDirection)) none(Quantity::WindDirection);
    if (!row.windFluctuation) none(Quantity::WindFluctuation);
    return sources;
}

MeasuredRow CMeasuredDataManager::CurrentRow(std::int64_t now) const {
    // With a source other than the reader, the values of the last cycle
    // (missing before the first); from the reader, its values now.
    if (m_valueSource && m_valueSource->ReplacesReader()) return m_lastRow;
    return RowOf(ReaderValues(), now);
}

void CMeasuredDataManager::LogException(IServerContext& context, const CDBException& e) {
    context.Log("DB-Exception: \"" + e.m_strStateNativeOrigin + "\" \"" + e.m_strError + "\"",
                kLogFailure);
}

std::unique_ptr<CMeasuredData> CMeasuredDataManager::GetCurrentData() {
    return CurrentData(true);
}

std::unique_ptr<CMeasuredData> CMeasuredDataManager::PeekCurrentData() {
    return CurrentData(false);
}

std::unique_ptr<CMeasuredData> CMeasuredDataManager::CurrentData(bool logged) {
    const auto log = [this, logged](const char* message, int priority) {
        if (logged) m_context.Log(message, priority);
    };
    log("GetCurrentData gestartet...", kLogTrace);
    const std::int64_t now = m_now();
    if (!HasValues()) {
        log("Messwert-Tabelle nicht geöffnet!", kLogFailure);
        return nullptr;
    }
    try {
        const MeasuredRow current = CurrentRow(now);
        const float windSpeed = current.windSpeed;
        const std::uint8_t windFluctuation = current.windFluctuation.value_or(0);
        const float temperature = current.temperature;
        const float airPressure = current.airPressure;
        const float humidity = current.humidity;
        const std::int32_t precipitation = current.precipitation;
        const float windDirection = current.windDirection;

        log("Begin Min/Max-Berechnung...", kLogTrace);
        Range<float> windSpeedRange, temperatureRange, airPressureRange, humidityRange;
        Range<std::int32_t> precipitationRange;
        for (const MeasuredRow* row : WalkWindow(now)) {
            windSpeedRange.Add(row->windSpeed);
            temperatureRange.Add(row->temperature);
            airPressureRange.Add(row->airPressure);
            humidityRange.Add(row->humidity);
            precipitationRange.Add(row->precipitation);
        }
        windSpeedRange.SeedIfEmpty(windSpeed, kMissingFloat);
        temperatureRange.SeedIfEmpty(temperature, kMissingFloat);
        airPressureRange.SeedIfEmpty(airPressure, kMissingFloat);
        humidityRange.SeedIfEmpty(humidity, kMissingFloat);
        precipitationRange.SeedIfEmpty(precipitation, kMissingPrecipitation);

        log("Ende Min/Max-Berechnung...", kLogTrace);
        return std::make_unique<CMeasuredData>(
            windDirection, windFluctuation, windSpeed, temperature, airPressure, humidity,
            precipitation, windSpeedRange.min, temperatureRange.min, airPressureRange.min,
            humidityRange.min, precipitationRange.min, windSpeedRange.max, temperatureRange.max,
            airPressureRange.max, humidityRange.max, precipitationRange.max);
    } catch (...) {
        log("Allgemeine Exception: An Error has occured!!", kLogFailure);
    }
    return nullptr;
}

std::vector<CHistoryEntry> CMeasuredDataManager::GetHistory() {
    return History(true);
}

std::vector<CHistoryEntry> CMeasuredDataManager::PeekHistory() {
    return History(false);
}

std::vector<CHistoryEntry> CMeasuredDataManager::History(bool logged) {
    const std::int64_t now = m_now();
    if (!HasValues()) {
        if (logged) m_context.Log("Messwert-Tabelle nicht geöffnet!", kLogFailure);
        return {};
    }
    try {
        std::vector<const MeasuredRow*> rows = WalkWindow(now);
        std::reverse(rows.begin(), rows.end());
        return HistoryEntries(rows, kHistoryRows);
    } catch (...) {
        if (logged) m_context.Log("Allgemeine Exception: An Error has occured!!", kLogFailure);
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
    // A rule that needs a missing value does not fire.
    if (IsMissing(previous) || IsMissing(temperature) || IsMissing(data->GetHumidity())) {
        return false;
    }
    return data->GetHumidity() >= 90.0f && temperature < previous && temperature < 0.0f;
}

bool CMeasuredDataManager::CheckStorm() {
    const std::unique_ptr<CMeasuredData> data = GetCurrentData();
    if (!data) return false;
    if (IsMissing(data->GetWindSpeed()) || IsMissing(data->GetAirPressure()) ||
        IsMissing(data->GetAirPressureMax())) {
        return false;
    }
    const float limit = data->GetAirPressure() + 15.0f;
    return data->GetWindSpeed() >= 70.0f && data->GetAirPressureMax() >= limit;
}

int CMeasuredDataManager::AutoProcessData() {
    m_context.Log("AutoProcessData gestartet...", kLogTrace);
    const std::int64_t now = m_now();
    if (!m_started) {
        m_context.Log("Messwert-Tabelle nicht geöffnet!", kLogFailure);
        return kProcessFailed;
    }
    try {
        const CycleValues values = m_valueSource ? m_valueSource->Take(now) : ReaderValues();
        m_lastRow = RowOf(values, now);
        m_currentSources = SourcesOf(values, m_lastRow);
        // Only this thread queues, so the row's number is the next one.
        const QueuedRow queued{m_lastRow, m_pending.LastQueued() + 1};
        if (m_pending.Queue(queued)) {
            m_context.Log("Warteschlange der Messwerte voll: älteste Datensätze werden verworfen",
                          kLogFailure);
        }
        m_window.Append(queued.row, queued.number);
        m_worker.Wake();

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
    } catch (...) {
        m_context.Log("Allgemeine Exception: An Error has occured!!", kLogFailure);
    }
    return kProcessFailed;
}

void CMeasuredDataManager::ReportUnstored() {
    const std::size_t unstored = m_pending.Size() + m_pending.TakeCounts().dropped;
    if (unstored == 0) return;
    const std::string text = "Messwert-Datensätze nicht gespeichert: " + std::to_string(unstored);
    // The log database may be closed already by now.
    StderrLog(text, kLogFailure);
    m_context.Log(text, kLogFailure);
    m_pending.Clear();
}

// ---------------------------------------------------------- measured worker

std::optional<Clock::time_point> CMeasuredDataManager::WriteWaiting() {
    const bool setOpen = m_pSet && m_pSet->IsOpen();
    if (!setOpen && m_openGate.Due()) OpenSet();
    if (m_pSet && m_loadWanted && m_retry.Due()) {
        try {
            LoadedTail tail = LoadTail(m_loadStart);
            m_loadWanted = false;
            m_replies.Post([this, tail = std::move(tail)] { ApplyLoaded(tail); });
        } catch (const CDBException& e) {
            NoteWriteFailure(e);
        }
    }
    TryFlush(kWriteBatch);
    AnnounceWaiting();
    ReportOutageEnd();

    std::optional<Clock::time_point> next;
    if (!m_pSet) {
        next = m_openGate.NextAttempt();
    } else if (m_loadWanted || !m_pending.Empty()) {
        next = m_retry.NextAttempt();
    }
    return next;
}

bool CMeasuredDataManager::OpenSet() {
    try {
        if (!m_database.IsOpen()) m_database.OpenEx(m_connect, 0);
        auto set = std::make_unique<CMesuredDataTab>(&m_database);
        set->Open();
        CMesuredDataTab::EnsureTimeIndex(m_database);
        if (!m_marker.IsOpen() && !m_marker.Open(m_database) && !m_markerMissingLogged) {
            m_markerMissingLogged = true;
            m_workerContext.Log(CBatchMarker::UnavailableText(), kLogFailure);
        }
        m_pSet = std::move(set);
        m_openGate.Succeeded();
        return true;
    } catch (const CDBException& e) {
        m_openGate.Failed();
        if (!m_openReported) {
            m_openReported = true;
            ShowAppMessageBox("DB-Exception: " + e.m_strError + " \n " + e.m_strStateNativeOrigin,
                              MbIcon::Warning);
        }
    } catch (...) {
        m_openGate.Failed();
        if (!m_openReported) {
            m_openReported = true;
            ShowAppMessageBox("An unknown error has occured!!", MbIcon::Warning);
        }
    }
    // Rows wait as in an outage; its end says how many were written late.
    if (!m_outage) {
        m_outage = true;
        m_pending.BeginOutage();
    }
    return false;
}

CMeasuredDataManager::LoadedTail CMeasuredDataManager::LoadTail(std::int64_t windowStart) {
    // The table walk: newest backwards until the first row older than the
    // window (kept, it ends later walks too), the first row, or as many rows
    // as the window holds (with the clock before the newest rows no row ends
    // the walk); at least two rows when the table has them, for the
    // black-ice rule. Only this thread writes, so the rows that have left
    // the queue are in the table.
    LoadedTail tail;
    tail.storedThrough = m_pending.DoneThrough();
    CMesuredDataTab& set = *m_pSet;
    set.MoveLast();
    while (!set.IsBOF() && tail.rows.size() < CMeasuredWindow::kMaxRows) {
        tail.rows.push_back(set.GetRow());
        if (set.m_Timestamp < windowStart && tail.rows.size() >= 2) break;
        set.MovePrev();
    }
    tail.reachesStart = set.IsBOF();
    std::reverse(tail.rows.begin(), tail.rows.end());
    return tail;
}

void CMeasuredDataManager::Insert(const QueuedRow& queued) {
    m_pSet->AddNew();
    m_pSet->SetRow(queued.row);
    m_pSet->Update();
}

void CMeasuredDataManager::TryFlush(std::size_t batch) {
    if (!m_pSet || !m_pSet->IsOpen() || m_pending.Empty() || !m_retry.Due()) return;
    try {
        std::vector<std::uint64_t> numbers;
        const std::size_t written = m_pending.Flush(
            m_database,
            [this, &numbers](const QueuedRow& q) {
                Insert(q);
                numbers.push_back(q.number);
            },
            m_marker, batch);
        // Committed: a row written at its first attempt says so.
        for (const std::uint64_t number : numbers) {
            if (number <= m_announced) continue;
            m_announced = number;
            m_workerContext.Log("Neuer Messwert-Datensatz eingefügt", kLogTrace);
        }
        if (written > 0) {
            m_retry.Succeeded();
            m_pending.EndOutage();
        }
    } catch (const CDBException& e) {
        NoteWriteFailure(e);
    }
}

void CMeasuredDataManager::NoteWriteFailure(const CDBException& e) {
    m_retry.Failed();
    if (m_outage) return;
    m_outage = true;
    m_pending.BeginOutage();
    LogException(m_workerContext, e);
}

void CMeasuredDataManager::AnnounceWaiting() {
    const std::vector<QueuedRow> waiting = m_pending.Entries();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (waiting[i].number <= m_announced) continue;
        m_announced = waiting[i].number;
        m_workerContext.Log(
            "Neuer Messwert-Datensatz zwischengespeichert, wartend: " + std::to_string(i + 1),
            kLogTrace);
    }
}

void CMeasuredDataManager::ReportOutageEnd() {
    if (!m_outage || !m_pSet || m_retry.Failing() || m_pending.LateWaiting()) return;
    m_outage = false;
    const auto counts = m_pending.TakeCounts();
    if (counts.written > 0) {
        m_workerContext.Log(
            "Messwert-Datensätze nachträglich gespeichert: " + std::to_string(counts.written),
            kLogEvent);
    }
    if (counts.dropped > 0) {
        m_workerContext.Log(
            "Messwert-Datensätze verworfen (Warteschlange voll): " + std::to_string(counts.dropped),
            kLogFailure);
    }
}

void CMeasuredDataManager::FinishOnWorker() {
    try {
        if (!m_pending.Empty() && m_started) {
            // One last attempt, whatever the retry interval says.
            m_retry.Succeeded();
            m_openGate.Succeeded();
            if (!m_pSet) OpenSet();
            while (m_pSet && !m_pending.Empty() && Clock::now() < m_worker.StopDeadline()) {
                const std::size_t before = m_pending.Size();
                TryFlush(kWriteBatch);
                if (m_pending.Size() >= before) break;
            }
            ReportOutageEnd();
        }
    } catch (...) {
        // What is left is reported by Close.
    }
    m_marker.Close();
    try {
        if (m_pSet && m_pSet->IsOpen()) m_pSet->Close();
    } catch (...) {
    }
    m_pSet.reset();
    try {
        if (m_database.IsOpen()) m_database.Close();
    } catch (...) {
    }
}

}  // namespace ostrel
