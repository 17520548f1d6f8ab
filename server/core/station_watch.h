// CStationWatch: says in the log when the station's port stops delivering
// and when it delivers again. Every kPollMs it takes the reader's station
// events (CSerialReader::TakeStationEvents) and logs each: an outage once, as
// "Station: <port> liefert keine Werte (<reason>)" at priority 2, its end
// as "Station: <port> liefert wieder Werte" at priority 0.
//
// Borrows the core (which must outlive it). UI thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <string>

namespace ostrel {

class CServerCore;

class CStationWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollMs = 1000;

    explicit CStationWatch(CServerCore& core, QObject* parent = nullptr);

    void Start();
    void Stop();
    // Logs the events that have come since the last poll.
    void Poll();

    static std::string AwayText(const std::string& port, const std::string& reason);
    static std::string BackText(const std::string& port);

private:
    CServerCore& m_core;
    QTimer m_timer;
};

}  // namespace ostrel
