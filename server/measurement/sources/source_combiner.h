// CSourceCombiner: the values of each acquisition cycle, taken from the
// sources configured. Readings from uploads and radio sensors are offered as
// they arrive (in the server's units) and stamped with the server's clock
// (a console's clock is not trusted); the serial station is read through
// the reader's getters at each cycle.
//
// Which value counts: the serial station (wind speed, direction and
// fluctuation, while it delivers), then the newest upload, then the radio
// sensor. A reading older than the stale bound (10 minutes, or three
// acquisition periods if longer; StaleBound) is missing (NaN, source None),
// and so is a day's rain that arrived before the last local midnight.
//
// Nothing invented: with neither uploads nor radio configured the reader's
// values are taken as today — from the simulation (source Simulation), or,
// with a serial station, its wind (Station) and the reader's simulated other
// four (Simulation). With uploads or radio configured nothing is simulated:
// what no source measures is missing. Then a quantity that has had no value
// for the stale bound (counted from construction at the start) logs
// "Messwert <name> fehlt" (priority 2) once, and "Messwert <name> wieder
// da" (priority 0) when a value comes again.
//
// Borrows the reader (which must outlive it). UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "server/measurement/cycle_values.h"
#include "server/measurement/serial_reader.h"
#include "server/measurement/sources/station_upload.h"

namespace ostrel {

struct CombinerSettings {
    // What the Interface setting names: nothing, the simulation ("RANDOM")
    // or a serial station (COM1, COM2).
    enum class Station { None, Simulation, Serial };
    Station station = Station::Simulation;
    bool uploads = false;           // StationPort is set
    bool radio = false;             // Rtl433Command is set
    std::int64_t staleAfter = 600;  // seconds; see StaleBound
};

class CSourceCombiner : public ICycleValueSource {
public:
    using LogSink = std::function<void(const std::string& text, int priority)>;
    using Clock = std::function<std::int64_t()>;

    // 10 minutes, or three acquisition periods (Trigger minutes) if longer.
    static std::int64_t StaleBound(int triggerMinutes);
    // The name a quantity has in the log ("Temperatur", "Luftdruck", ...).
    static const char* QuantityName(Quantity q);

    // clock: seconds since 1970; std::time by default.
    CSourceCombiner(const CSerialReader& reader, CombinerSettings settings, LogSink log,
                    Clock clock = {});

    // A reading that arrived now.
    void Offer(ValueSource source, Quantity q, double value);
    // Every value of an accepted upload.
    void OfferUpload(const StationUpload& upload);

    CycleValues Take(std::int64_t now) override;

    // Whether nothing is simulated (uploads or radio configured).
    bool Measures() const { return m_settings.uploads || m_settings.radio; }

private:
    struct Held {
        double value = 0;
        std::int64_t arrived = 0;
    };
    struct Watch {
        std::int64_t lastPresent = 0;
        bool reported = false;
    };
    std::optional<double> Fresh(const std::optional<Held>& held, Quantity q,
                                std::int64_t now) const;
    CycleValues TakeFromReader() const;
    void Track(Quantity q, bool present, std::int64_t now);

    const CSerialReader& m_reader;
    const CombinerSettings m_settings;
    LogSink m_log;
    Clock m_clock;
    std::array<std::optional<Held>, kQuantityCount> m_upload;
    std::array<std::optional<Held>, kQuantityCount> m_radio;
    std::array<Watch, kQuantityCount> m_watch;
};

}  // namespace ostrel
