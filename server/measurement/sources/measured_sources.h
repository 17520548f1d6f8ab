// CMeasuredSources: the measured-value sources of the server put together
// from its settings: the combiner (CSourceCombiner) over the serial reader,
// the station-upload daemon (CStationUploadServer, when StationPort is set)
// and rtl_433 (CRtl433Source, when Rtl433Command is set), both feeding the
// combiner. It is the measured-data manager's ICycleValueSource.
//
// Start starts the daemon and the child and logs "Station: Empfang unter
// Port <n>" (priority 0) or "Station: Port <n> kann nicht geöffnet werden:
// <reason>" (priority 2; the server runs on without uploads), and, with a
// port but no key, "Station: kein Stationsschlüssel eingestellt, jede
// Sendung wird abgelehnt" (priority 2). Stop and the destructor stop both.
//
// Borrows the context (for its log) and the reader, which must outlive it.
// UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/context/server_context.h"
#include "server/measurement/cycle_values.h"
#include "server/measurement/serial_reader.h"
#include "server/measurement/sources/rtl433_source.h"
#include "server/measurement/sources/source_combiner.h"
#include "server/measurement/sources/station_upload_server.h"
#include "server/settings/measurement_settings.h"
#include "server/settings/source_settings.h"

namespace ostrel {

class CMeasuredSources : public ICycleValueSource {
public:
    CMeasuredSources(IServerContext& context, const SourceSettings& sources,
                     const MeasurementSettings& measurement, const CSerialReader& reader,
                     CSourceCombiner::Clock clock = {});
    ~CMeasuredSources() override;

    void Start();
    // Stops the daemon and the child (the combiner keeps what it has).
    void Stop();
    CycleValues Take(std::int64_t now) override { return m_combiner.Take(now); }
    // With only the serial reader (or the simulation) configured, the
    // reader answers the current values as it always did.
    bool ReplacesReader() const override { return m_uploads != nullptr || m_radio != nullptr; }

    // The radio sensors heard since the start (for the settings dialog).
    std::vector<std::string> HeardSensors() const;
    // The parts, for tests; null when not configured.
    CStationUploadServer* Uploads() { return m_uploads.get(); }
    CRtl433Source* Radio() { return m_radio.get(); }
    CSourceCombiner& Combiner() { return m_combiner; }

private:
    IServerContext& m_context;
    const int m_stationPort;
    const bool m_keyMissing;
    CSourceCombiner m_combiner;
    std::unique_ptr<CStationUploadServer> m_uploads;
    std::unique_ptr<CRtl433Source> m_radio;
};

}  // namespace ostrel
