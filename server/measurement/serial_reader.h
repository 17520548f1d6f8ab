// CSerialReader: the latest value of each of the seven measured quantities,
// kept fresh by one worker thread, either from a weather station on COM1..COM4
// or from a built-in simulation.
//
// Interface index 0..3 = COM1..COM4, 4 = simulation; any other index starts
// no thread and the values stay 0. In simulation every value is drawn at
// thread start and again every simulation period (60 s). In station mode
// temperature, air pressure, humidity and precipitation are simulated before
// every 8-byte read of the port; a frame 0x02 .. 0x03 sets wind speed,
// fluctuation and direction through DecodeFrame.
//
// Failures are message boxes without icon, shown through ShowAppMessageBox;
// the worker waits until the box is closed. A port that cannot be opened or
// configured ("SetCommState fehlgeschlagen") or that fails while being read
// ("Lesen fehlgeschlagen", an unplugged adapter) is reported once and then
// reopened every reopen delay (3 s) until it works again; the next report
// comes only after the port has delivered data again. Each such outage and
// each end of one (the first data after it) is also kept as a StationEvent
// for the server to log (TakeStationEvents), and IsDelivering says whether
// values come now: from the simulation, or from a station whose port has
// delivered data since the last failure.
//
// Threads: the seven values are guarded by one mutex; every getter and setter
// is safe from any thread. Start, Stop and the destructor belong to the
// owning (UI) thread. Stop asks the worker to end, wakes it from its wait or
// read at once, and joins it. No box is shown once a stop is requested; a box
// that was already on its way to the UI thread when Stop was called is shown
// there (Stop delivers the UI thread's pending cross-thread calls while it
// waits), so stopping never deadlocks against a box the worker waits for.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"

namespace ostrel {

class CSerialReader {
public:
    using Frame = std::array<std::uint8_t, 8>;

    CSerialReader();
    ~CSerialReader();  // stops and joins the worker
    CSerialReader(const CSerialReader&) = delete;
    CSerialReader& operator=(const CSerialReader&) = delete;

    // Stores the settings and starts the worker (after stopping a running
    // one). Returns 1.
    int Start(int interfaceIndex, int baudRate, std::uint8_t stopBits, std::uint8_t parity,
              std::uint8_t byteSize);
    // Ends the worker and joins it; nothing happens when none runs.
    void Stop();

    float GetWindSpeed() const { return LoadValue(m_windSpeed); }
    float GetWindDirection() const { return LoadValue(m_windDirection); }
    float GetWindFluctuation() const { return LoadValue(m_windFluctuation); }
    float GetTemperature() const { return LoadValue(m_temperature); }
    float GetAirPressure() const { return LoadValue(m_airPressure); }
    float GetHumidity() const { return LoadValue(m_humidity); }
    std::int32_t GetPrecipitation() const { return LoadValue(m_precipitation); }
    int GetInterface() const { return m_interface; }

    void SetWindSpeed(float value) { StoreValue(m_windSpeed, value); }
    void SetWindDirection(float value) { StoreValue(m_windDirection, value); }
    void SetWindFluctuation(float value) { StoreValue(m_windFluctuation, value); }
    void SetTemperature(float value) { StoreValue(m_temperature, value); }
    void SetAirPressure(float value) { StoreValue(m_airPressure, value); }
    void SetHumidity(float value) { StoreValue(m_humidity, value); }
    void SetPrecipitation(std::int32_t value) { StoreValue(m_precipitation, value); }

    // Applies one frame whose first and last bytes were found right: with bit
    // 7 of bytes 1..7 cleared, kind byte 0x3F sets the three wind values under
    // one lock; any other kind shows "Ungültige Daten" and changes nothing.
    void DecodeFrame(const Frame& frame);

    // True while the worker holds the station's port open and configured.
    bool IsPortOpen() const { return m_portOpen.load(); }

    // An outage of the station's port (its port name and the failure's
    // text) or its end (the first data after it; reason empty).
    struct StationEvent {
        bool away = false;
        std::string port;
        std::string reason;
        bool operator==(const StationEvent&) const = default;
    };
    // The events since the last call, oldest first. Any thread.
    std::vector<StationEvent> TakeStationEvents();
    // Values come now (see above). Any thread.
    bool IsDelivering() const { return m_delivering.load(); }

    // Pacing, for tests; set before Start.
    void SetSimulationPeriod(std::chrono::milliseconds period) { m_simulationPeriod = period; }
    void SetReopenDelay(std::chrono::milliseconds delay) { m_reopenDelay = delay; }

private:
    void Run();
    void RunSimulation();
    void RunStation();
    void SimulateAll();
    void SimulateWeather();
    std::uint32_t Draw();
    // Waits for the period or a stop request; true when stopping.
    bool WaitOrStop(std::chrono::milliseconds period);
    bool StopRequested() const;
    // Shows one box without icon unless a stop is requested.
    void Report(const std::string& text);
    void AddStationEvent(StationEvent event);

    // One of the seven values, read or written under m_valueMutex.
    template <typename T>
    T LoadValue(const T& value) const {
        std::lock_guard lock(m_valueMutex);
        return value;
    }
    template <typename T>
    void StoreValue(T& value, T newValue) {
        std::lock_guard lock(m_valueMutex);
        value = newValue;
    }

    // The seven values.
    mutable std::mutex m_valueMutex;
    float m_windSpeed = 0;
    float m_windDirection = 0;
    float m_windFluctuation = 0;
    float m_temperature = 0;
    float m_airPressure = 0;
    float m_humidity = 0;
    std::int32_t m_precipitation = 0;

    // Settings, fixed while the worker runs.
    int m_interface = -1;
    SerialLineSettings m_line;
    std::chrono::milliseconds m_simulationPeriod{60000};
    std::chrono::milliseconds m_reopenDelay{3000};

    // Worker state.
    std::thread m_thread;
    mutable std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_stop = false;
    bool m_finished = false;
    int m_wakeFd = -1;  // eventfd that ends a blocked read
    std::atomic<bool> m_portOpen{false};
    std::atomic<bool> m_delivering{false};
    mutable std::mutex m_eventMutex;
    std::vector<StationEvent> m_events;  // guarded by m_eventMutex
    std::minstd_rand m_random;           // worker only
};

}  // namespace ostrel
