#include "server/measurement/serial_reader.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <utility>

#include "platform/message_box.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// A read ends when eight bytes have come or after 1000 ms plus 2000000 ms per
// byte, the station line's time-outs.
constexpr std::chrono::milliseconds kReadTimeout{1000 + 8 * 2000000LL};

}  // namespace

CSerialReader::CSerialReader() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CSerialReader::~CSerialReader() {
    Stop();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

int CSerialReader::Start(int interfaceIndex, int baudRate, std::uint8_t stopBits,
                         std::uint8_t parity, std::uint8_t byteSize) {
    Stop();
    m_interface = interfaceIndex;
    m_line = SerialLineSettings{baudRate, byteSize, parity, stopBits};
    if (interfaceIndex < 0 || interfaceIndex > 4) return 1;  // nothing sets the values

    {
        std::lock_guard lock(m_stopMutex);
        m_stop = false;
        m_finished = false;
    }
    std::uint64_t pending = 0;
    if (m_wakeFd >= 0) (void)!::read(m_wakeFd, &pending, sizeof pending);
    m_thread = std::thread(&CSerialReader::Run, this);
    return 1;
}

void CSerialReader::Stop() {
    {
        std::lock_guard lock(m_stopMutex);
        m_stop = true;
    }
    m_stopCv.notify_all();
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
    }
    if (!m_thread.joinable()) return;

    // A box that the worker handed to the UI thread just before the stop
    // request waits in the UI thread's queue; deliver it while waiting, or
    // the join below would wait for a worker that waits for us.
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() == app->thread()) {
        std::unique_lock lock(m_stopMutex);
        while (!m_finished) {
            lock.unlock();
            QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
            lock.lock();
            m_stopCv.wait_for(lock, 10ms, [this] { return m_finished; });
        }
    }
    m_thread.join();
    m_portOpen = false;
    m_delivering = false;
}

void CSerialReader::DecodeFrame(const Frame& frame) {
    Frame f = frame;
    for (std::size_t i = 1; i < f.size(); ++i) f[i] &= 0x7F;
    // The box is shown without holding the value lock, so the UI thread's
    // getters never wait for a box that the UI thread itself has to show.
    if (f[1] != 0x3F) {
        Report("Ungültige Daten");
        return;
    }
    const float speed = float((unsigned(f[2]) << 7) | f[3]) * 0.1f;
    const float fluctuation = float(f[4]);
    const float direction = float((unsigned(f[5]) << 7) | f[6]);
    std::lock_guard lock(m_valueMutex);
    m_windSpeed = speed;
    m_windFluctuation = fluctuation;
    m_windDirection = direction;
}

void CSerialReader::Run() {
    m_random.seed(std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count()));
    if (m_interface == 4) {
        RunSimulation();
    } else {
        RunStation();
    }
    {
        std::lock_guard lock(m_stopMutex);
        m_finished = true;
    }
    m_stopCv.notify_all();
}

void CSerialReader::RunSimulation() {
    m_delivering = true;
    do {
        SimulateAll();
    } while (!WaitOrStop(m_simulationPeriod));
}

void CSerialReader::RunStation() {
    const std::string name = "COM" + std::to_string(m_interface + 1);
    SerialPort port;
    // Set by a report, cleared when the port delivers data: a port that stays
    // away is reported once, not at every attempt.
    bool reported = false;
    const auto openPort = [&] {
        const auto device = ResolveComPort(name);
        if (device && port.Open(*device) && port.Configure(m_line)) {
            m_portOpen = true;
            return;
        }
        port.Close();
        m_delivering = false;
        if (!reported) {
            reported = true;
            AddStationEvent({true, name, "SetCommState fehlgeschlagen"});
            Report("SetCommState fehlgeschlagen");
        }
    };

    openPort();
    while (!StopRequested()) {
        SimulateWeather();
        if (!port.IsOpen()) {
            if (WaitOrStop(m_reopenDelay)) break;
            openPort();
            continue;
        }
        Frame frame{};
        const auto result = port.Read(frame.data(), frame.size(), kReadTimeout, m_wakeFd);
        if (result.status == SerialPort::ReadStatus::Interrupted) break;
        if (result.count > 0) {
            m_delivering = true;
            if (reported) AddStationEvent({false, name, ""});
            reported = false;
        }
        if (result.status == SerialPort::ReadStatus::Failed) {
            port.Close();
            m_portOpen = false;
            m_delivering = false;
            if (!reported) {
                reported = true;
                AddStationEvent({true, name, "Lesen fehlgeschlagen"});
                Report("Lesen fehlgeschlagen");
            }
            if (WaitOrStop(m_reopenDelay)) break;
            openPort();
            continue;
        }
        // Anything but a whole frame between 0x02 and 0x03 is dropped silently.
        if (result.status == SerialPort::ReadStatus::Complete && frame[0] == 0x02 &&
            frame[7] == 0x03) {
            DecodeFrame(frame);
        }
    }
    port.Close();
    m_portOpen = false;
    m_delivering = false;
}

std::uint32_t CSerialReader::Draw() {
    return std::uint32_t(m_random());
}

void CSerialReader::SimulateAll() {
    SetWindSpeed(float(Draw() % 200 + 100) * 0.1f);
    SetWindDirection(float(Draw() % 40 + 30));
    SetWindFluctuation(float(Draw() % 4));
    SimulateWeather();
}

void CSerialReader::SimulateWeather() {
    SetTemperature(float(Draw() % 100 + 150) * 0.1f);
    SetAirPressure(float(Draw() % 500 + 1000));
    SetHumidity(float(Draw() % 30 + 50));
    SetPrecipitation(std::int32_t(Draw() % 30 + 50));
}

bool CSerialReader::WaitOrStop(std::chrono::milliseconds period) {
    std::unique_lock lock(m_stopMutex);
    return m_stopCv.wait_for(lock, period, [this] { return m_stop; });
}

bool CSerialReader::StopRequested() const {
    std::lock_guard lock(m_stopMutex);
    return m_stop;
}

std::vector<CSerialReader::StationEvent> CSerialReader::TakeStationEvents() {
    std::lock_guard lock(m_eventMutex);
    return std::exchange(m_events, {});
}

void CSerialReader::AddStationEvent(StationEvent event) {
    std::lock_guard lock(m_eventMutex);
    m_events.push_back(std::move(event));
}

void CSerialReader::Report(const std::string& text) {
    if (StopRequested()) return;
    ShowAppMessageBox(text, MbIcon::None);
}

}  // namespace ostrel
