/*
 * Decides, quantity by quantity, which source supplies the value of an acquisition cycle. Offer
 * keeps the latest reading per source and quantity with its arrival time; Take later picks among
 * them and tells Track the outcome, which logs gaps and returns. Without uploads or radio that
 * path is bypassed and the reader's values are passed on. The clock that stamps arrivals and the
 * now given to Take must agree, because ages are their difference.
 */
#include "server/measurement/sources/source_combiner.h"

#include <algorithm>
#include <ctime>

#include "server/context/server_context.h"
#include "server/measurement/sources/rain_day_counter.h"

namespace ostrel {
namespace {

std::size_t Index(Quantity q) {
    return static_cast<std::size_t>(q);
}

bool IsWind(Quantity q) {
    return q == Quantity::WindSpeed || q == Quantity::WindDirection ||
           q == Quantity::WindFluctuation;
}

double ReaderValue(const CSerialReader& reader, Quantity q) {
    switch (q) {
        case Quantity::Temperature:
            return reader.GetTemperature();
        case Quantity::AirPressure:
            return reader.GetAirPressure();
        case Quantity::Humidity:
            return reader.GetHumidity();
        case Quantity::Precipitation:
            return reader.GetPrecipitation();
        case Quantity::WindSpeed:
            return reader.GetWindSpeed();
        case Quantity::WindDirection:
            return reader.GetWindDirection();
        case Quantity::WindFluctuation:
            return reader.GetWindFluctuation();
    }
    return 0;
}

}  // namespace

std::int64_t CSourceCombiner::StaleBound(int triggerMinutes) {
    // A period of 3 minutes gives 540 s and so the floor of 600, one of 5 minutes gives 900. Zero
    // also ends at 600.
    return std::max<std::int64_t>(600, 3 * 60 * static_cast<std::int64_t>(triggerMinutes));
}

const char* CSourceCombiner::QuantityName(Quantity q) {
    switch (q) {
        case Quantity::Temperature:
            return "Temperatur";
        case Quantity::AirPressure:
            return "Luftdruck";
        case Quantity::Humidity:
            return "Luftfeuchtigkeit";
        case Quantity::Precipitation:
            return "Niederschlag";
        case Quantity::WindSpeed:
            return "Windgeschwindigkeit";
        case Quantity::WindDirection:
            return "Windrichtung";
        case Quantity::WindFluctuation:
            return "Windschwankung";
    }
    return "";
}

CSourceCombiner::CSourceCombiner(const CSerialReader& reader, CombinerSettings settings,
                                 LogSink log, Clock clock)
    : m_reader(reader), m_settings(settings), m_log(std::move(log)), m_clock(std::move(clock)) {
    if (!m_clock) m_clock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    const std::int64_t start = m_clock();
    // Left at 0, the first cycle would see a gap since 1970 and report each absent quantity at
    // once.
    for (Watch& watch : m_watch) watch.lastPresent = start;
}

// A newer reading replaces the held one, and its age is not judged until Take. Sources other than
// Upload and Radio are ignored.
void CSourceCombiner::Offer(ValueSource source, Quantity q, double value) {
    const Held held{value, m_clock()};
    if (source == ValueSource::Upload) {
        m_upload[Index(q)] = held;
    } else if (source == ValueSource::Radio) {
        m_radio[Index(q)] = held;
    }
}

void CSourceCombiner::OfferUpload(const StationUpload& upload) {
    for (Quantity q : kAllQuantities) {
        if (const auto value = upload.Value(q)) Offer(ValueSource::Upload, q, *value);
    }
}

std::optional<double> CSourceCombiner::Fresh(const std::optional<Held>& held, Quantity q,
                                             std::int64_t now) const {
    if (!held) return std::nullopt;
    // A clock set back makes an age negative; that far back it is no
    // fresher than that far ahead.
    const std::int64_t age = now - held->arrived;
    // The bound itself still counts: with staleAfter at 600, an age of 600 passes and 601 does
    // not.
    if (age > m_settings.staleAfter || -age > m_settings.staleAfter) return std::nullopt;
    // A day's rain counts only on its day.
    if (q == Quantity::Precipitation && LocalDay(held->arrived) != LocalDay(now))
        return std::nullopt;
    return held->value;
}

// Each quantity gets a value here, so there is nothing to track as missing.
CycleValues CSourceCombiner::TakeFromReader() const {
    CycleValues values;
    const bool serial = m_settings.station == CombinerSettings::Station::Serial;
    for (Quantity q : kAllQuantities) {
        values.Set(q, ReaderValue(m_reader, q),
                   serial && IsWind(q) ? ValueSource::Station : ValueSource::Simulation);
    }
    return values;
}

CycleValues CSourceCombiner::Take(std::int64_t now) {
    if (!Measures()) return TakeFromReader();
    CycleValues values;
    // A station that stops delivering gives up the wind, which then comes from an upload or the
    // radio sensor like the rest.
    const bool station =
        m_settings.station == CombinerSettings::Station::Serial && m_reader.IsDelivering();
    for (Quantity q : kAllQuantities) {
        if (station && IsWind(q)) {
            values.Set(q, ReaderValue(m_reader, q), ValueSource::Station);
        } else if (const auto upload = Fresh(m_upload[Index(q)], q, now)) {
            // A fresh upload wins even if the radio reading is newer; a stale one lets radio step
            // in.
            values.Set(q, *upload, ValueSource::Upload);
        } else if (const auto radio = Fresh(m_radio[Index(q)], q, now)) {
            values.Set(q, *radio, ValueSource::Radio);
        }
        // Called for a present value too, since that moves lastPresent on and announces a return.
        Track(q, values.Source(q) != ValueSource::None, now);
    }
    return values;
}

void CSourceCombiner::Track(Quantity q, bool present, std::int64_t now) {
    Watch& watch = m_watch[Index(q)];
    if (present) {
        watch.lastPresent = now;
        if (watch.reported && m_log)
            m_log(std::string("Messwert ") + QuantityName(q) + " wieder da", kLogEvent);
        watch.reported = false;
        return;
    }
    // The wait runs from the last cycle with a value, not from the arrival of the reading. With a
    // cycle every 300 s and a bound of 900, a reading from time 0 still counts at 900, is missing
    // at 1200, and is reported at 1800.
    if (!watch.reported && now - watch.lastPresent >= m_settings.staleAfter) {
        watch.reported = true;
        if (m_log) m_log(std::string("Messwert ") + QuantityName(q) + " fehlt", kLogFailure);
    }
}

}  // namespace ostrel
