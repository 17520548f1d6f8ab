/*
 * A timer drives Poll, which takes the reader's events and turns each into one log line.
 */
#include "server/core/station_watch.h"

#include "server/core/server_core.h"

namespace ostrel {

CStationWatch::CStationWatch(CServerCore& core, QObject* parent) : QObject(parent), m_core(core) {
    m_timer.setObjectName("stationWatchTimer");
    connect(&m_timer, &QTimer::timeout, this, &CStationWatch::Poll);
}

void CStationWatch::Start() {
    // The first poll comes one full interval after this call; calling it again restarts the
    // interval.
    m_timer.start(kPollMs);
}

void CStationWatch::Stop() {
    // No last poll is made here: events since the previous one stay unlogged unless Poll is
    // called.
    m_timer.stop();
}

void CStationWatch::Poll() {
    for (const CSerialReader::StationEvent& event :
         m_core.GetMeasuredDataManager().GetReader().TakeStationEvents()) {
        // Each event gets its own line; several for one port in the same poll are not merged.
        if (event.away) {
            m_core.Log(AwayText(event.port, event.reason), kLogFailure);
        } else {
            m_core.Log(BackText(event.port), kLogEvent);
        }
    }
}

std::string CStationWatch::AwayText(const std::string& port, const std::string& reason) {
    return "Station: " + port + " liefert keine Werte (" + reason + ")";
}

std::string CStationWatch::BackText(const std::string& port) {
    return "Station: " + port + " liefert wieder Werte";
}

}  // namespace ostrel
