/*
 * Settings decide once, at construction, which feeders exist: a zero port or an empty command
 * leaves the matching pointer null, and the later methods test those pointers. Values flow one
 * way, from a feeder's callback into the combiner, where Take picks them up. Starting and stopping
 * touch only the feeders.
 */
#include "server/measurement/sources/measured_sources.h"

namespace ostrel {
namespace {

// Interface 1 and values outside the listed cases give None.
CombinerSettings::Station StationOf(const MeasurementSettings& measurement) {
    switch (measurement.m_Interface) {
        case 0:
            return CombinerSettings::Station::Simulation;  // "RANDOM"
        case 2:
        case 3:
            return CombinerSettings::Station::Serial;  // "COM1", "COM2"
        default:
            return CombinerSettings::Station::None;
    }
}

CombinerSettings CombinerSettingsOf(const SourceSettings& sources,
                                    const MeasurementSettings& measurement) {
    CombinerSettings settings;
    settings.station = StationOf(measurement);
    // The constructor repeats these two tests to build the feeders, so change both places together
    // or the combiner's flags no longer match what exists.
    settings.uploads = sources.stationPort != 0;
    settings.radio = !sources.rtl433Command.empty();
    settings.staleAfter = CSourceCombiner::StaleBound(measurement.m_Trigger);
    return settings;
}

}  // namespace

CMeasuredSources::CMeasuredSources(IServerContext& context, const SourceSettings& sources,
                                   const MeasurementSettings& measurement,
                                   const CSerialReader& reader, CSourceCombiner::Clock clock)
    : m_context(context),
      m_stationPort(sources.stationPort),
      m_keyMissing(sources.stationKey.empty()),
      m_combiner(
          reader, CombinerSettingsOf(sources, measurement),
          [&context](const std::string& text, int priority) { context.Log(text, priority); },
          clock) {
    // Refers to the context object and to no local, so the feeders can keep using it after the
    // constructor returns.
    const auto log = [&context](const std::string& text, int priority) {
        context.Log(text, priority);
    };
    if (sources.stationPort != 0) {
        // The callback holds this. That works because the class can be neither copied nor moved,
        // and m_combiner is already built when the body runs.
        m_uploads = std::make_unique<CStationUploadServer>(
            sources.stationKey, sources.stationPassword,
            [this](const StationUpload& upload) { m_combiner.OfferUpload(upload); }, log);
    }
    if (!sources.rtl433Command.empty()) {
        m_radio = std::make_unique<CRtl433Source>(
            sources.rtl433Command, sources.rtl433Sensor,
            [this](Quantity q, double value) { m_combiner.Offer(ValueSource::Radio, q, value); },
            log, clock);
    }
}

// Reverse declaration order would destroy them the same way; the explicit resets keep that true if
// the members are ever reordered.
CMeasuredSources::~CMeasuredSources() {
    // The feeders go before the combiner they feed.
    m_radio.reset();
    m_uploads.reset();
}

void CMeasuredSources::Start() {
    if (m_uploads) {
        const std::string port = std::to_string(m_stationPort);
        // The range is checked before the cast because std::uint16_t would wrap: 65537 would
        // become port 1. A negative port also ends here, as the constructor only tests for zero.
        if (m_stationPort < 1 || m_stationPort > 65535) {
            m_context.Log("Station: Port " + port + " kann nicht geöffnet werden: kein Port",
                          kLogFailure);
        } else if (const auto error = m_uploads->Start(static_cast<std::uint16_t>(m_stationPort))) {
            m_context.Log("Station: Port " + port + " kann nicht geöffnet werden: " + *error,
                          kLogFailure);
        } else {
            m_context.Log("Station: Empfang unter Port " + port, kLogEvent);
        }
        // Independent of the port's outcome, so a bad port and a missing key give two messages.
        if (m_keyMissing)
            m_context.Log(
                "Station: kein Stationsschlüssel eingestellt, jede Sendung wird abgelehnt",
                kLogFailure);
    }
    if (m_radio) m_radio->Start();
}

void CMeasuredSources::Stop() {
    // The pointers stay set, so ReplacesReader answers the same after a stop.
    if (m_radio) m_radio->Stop();
    if (m_uploads) m_uploads->Stop();
}

std::vector<std::string> CMeasuredSources::HeardSensors() const {
    return m_radio ? m_radio->HeardSensors() : std::vector<std::string>{};
}

}  // namespace ostrel
