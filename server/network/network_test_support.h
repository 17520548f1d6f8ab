// Test helpers of the network tests: a server on loopback built from the real
// objects (the server's managers, BasicServerParts, over SQLite files in a TempEnv,
// ClientConnections with a clock the test moves, ListenSocket), a log window that records every
// line, and a QTcpSocket client. Everything runs on the test's thread; waiting pumps the event loop
// until a condition holds or a generous deadline passes. Header-only.
#pragma once

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/net_message.h"
#include "common/trace.h"
#include "platform/message_box.h"
#include "server/network/client_connections.h"
#include "server/network/client_services.h"
#include "server/network/client_socket.h"
#include "server/network/listen_socket.h"
#include "server/storage/log_window.h"
#include "server/users/server_parts_test_support.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/sqlite_lock.h"
#include "tests/support/temp_env.h"

namespace ostrel::test {

inline std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

using LogLine = std::pair<std::string, int>;
using LogLines = std::vector<LogLine>;

// The trace lines that every request and reply writes.
inline const LogLine kOnReceive{"ClientSocket::OnReceive...", 4};
inline const LogLine kLoad{"CNetMessage::Serialize : load", 4};
inline const LogLine kStore{"CNetMessage::Serialize : store", 4};
inline const LogLine kSend{"ClientSocket::SendMessage", 4};

// The main window's log list as the log manager sees it.
class RecordingLogWindow : public ILogWindow {
public:
    bool HasWindowHandle() const override { return true; }
    void AddLogLine(const std::string& message, const std::string&, int priority) override {
        m_lines.emplace_back(message, priority);
    }
    std::size_t Mark() const { return m_lines.size(); }
    LogLines Since(std::size_t mark) const {
        return LogLines(m_lines.begin() + static_cast<std::ptrdiff_t>(mark), m_lines.end());
    }
    bool Contains(const std::string& message, std::size_t from = 0) const {
        for (std::size_t i = from; i < m_lines.size(); ++i) {
            if (m_lines[i].first == message) return true;
        }
        return false;
    }
    LogLines m_lines;
};

// Encodes a request the way the client does, without tracing into the
// server's log.
inline std::string Request(std::int16_t id, std::optional<CUserLoginData> login = std::nullopt,
                           std::optional<std::string> text = std::nullopt) {
    TraceCapture swallow;
    CNetMessage message(id);
    if (login) message.SetLoginData(*login);
    if (text) message.SetText(*text);
    return EncodeNetMessage(message);
}

inline std::string Encoded(CNetMessage& message) {
    TraceCapture swallow;
    return EncodeNetMessage(message);
}

// A client on loopback that collects every byte it receives.
class TestClient {
public:
    TestClient() {
        QObject::connect(&m_socket, &QTcpSocket::readyRead,
                         [this] { m_received += m_socket.readAll().toStdString(); });
        QObject::connect(&m_socket, &QTcpSocket::errorOccurred,
                         [this](QAbstractSocket::SocketError error) { m_error = error; });
    }

    // True once connected; false when the connection was refused.
    bool Connect(quint16 port) {
        m_error.reset();
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        WaitUntil([this] {
            return m_socket.state() == QAbstractSocket::ConnectedState || m_error.has_value();
        });
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }
    void Send(const std::string& bytes) {
        m_socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        m_socket.flush();
    }
    // The next n bytes received (fewer when the deadline passed).
    std::string Take(std::size_t n) {
        WaitUntil([&] { return m_received.size() >= n; });
        std::string head = m_received.substr(0, n);
        m_received.erase(0, head.size());
        return head;
    }
    // True once the server has closed the connection.
    bool WaitClosed() {
        return WaitUntil([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; });
    }
    void Close() { m_socket.close(); }
    // This client as the server sees it ("127.0.0.1:port").
    std::string Peer() const { return "127.0.0.1:" + std::to_string(m_socket.localPort()); }

    QTcpSocket m_socket;
    std::string m_received;
    std::optional<QAbstractSocket::SocketError> m_error;
};

inline constexpr const char* kBrokenConnect = "DRIVER=NoSuchOstrelDriver;";

enum class ServerDatabases { Working, ValuesAndLogMissing };

struct ServerOptions {
    ServerDatabases databases = ServerDatabases::Working;
    // Appended to the connect strings of the user and the log database (for
    // example a short busy time-out).
    std::string userConnectOptions;
    std::string logConnectOptions;
    // The measured-value database; "" is a SQLite file of the server's own.
    std::string wertDB;
    // Runs with the measured-value database's connect string before the
    // databases open (to fill [Daten]).
    std::function<void(const std::string& wertDB)> beforeOpen;
    // The log database; "" is a SQLite file of the server's own.
    std::string logDB;
};

// The server side of a loopback test. With working databases every database
// is a SQLite file (or the measured-value database the options name);
// otherwise the measured-value and log databases point at a driver that does
// not exist, so no values can be produced and the warnings log cannot be
// read. The serial interface is one that is not supported, so the reader's
// values stay 0 until the test sets them. The login limiter's clock stands
// still until the test advances it.
class Server {
public:
    using Databases = ServerDatabases;

    explicit Server(Databases databases = Databases::Working,
                    const std::string& userConnectOptions = "",
                    const std::string& logConnectOptions = "")
        : Server(ServerOptions{databases, userConnectOptions, logConnectOptions, "", {}, ""}) {}

    explicit Server(const ServerOptions& options) {
        const std::string userDB =
            SqliteConnect(m_env.Path("user.db")) + options.userConnectOptions;
        m_userDB = userDB;
        if (options.databases == Databases::Working) {
            const std::string wertDB =
                options.wertDB.empty() ? SqliteConnect(m_env.Path("werte.db")) : options.wertDB;
            if (options.beforeOpen) options.beforeOpen(wertDB);
            const std::string logDB =
                options.logDB.empty() ? SqliteConnect(m_env.Path("log.db")) : options.logDB;
            m_core.SetDBConnectStrings(userDB, wertDB, logDB + options.logConnectOptions);
        } else {
            m_core.SetDBConnectStrings(userDB, kBrokenConnect, kBrokenConnect);
        }
        MeasurementSettings settings = m_core.GetMeasurementSettings();
        settings.m_Interface = 1;
        m_core.SetMeasurementSettings(settings);
        m_core.OpenDatabases();
        m_core.SetMainWindow(&m_window);
        SetTraceSink(
            [this](const std::string& message, int priority) { m_core.Log(message, priority); });
        m_core.GetUserManager().AddUser("anna", "Anna-Pw1", 0);
        m_core.GetUserManager().AddUser("Admin", "Admin-Pw1", 1);
        // The databases have opened and the rows of [Daten] are in memory.
        m_core.WaitIdle();
        m_clients = std::make_unique<ClientConnections>(m_core, [this] { return m_now; });
        m_listen = std::make_unique<ListenSocket>(m_core, *m_clients);
    }
    ~Server() {
        m_listen.reset();
        m_clients.reset();
        SetTraceSink({});
        m_core.ClearMainWindow();
        m_core.CloseDatabases();
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Listen() { return m_listen->Listen(0); }
    quint16 Port() const { return m_listen->Port(); }

    // Connects a client and waits until the server has taken it.
    bool Connect(TestClient& client) {
        const std::size_t mark = m_window.Mark();
        if (!client.Connect(Port())) return false;
        return WaitUntil([&] { return m_window.Contains("Neuer Client!", mark); });
    }

    // The server's side of a connection, oldest first.
    ClientSocket& Connection(std::size_t index) { return *m_clients->Connections().at(index); }

    void Advance(std::chrono::seconds seconds) { m_now += seconds; }

    void SetReaderValues(float windSpeed, float windDirection, float windFluctuation,
                         float temperature, float airPressure, float humidity,
                         std::int32_t precipitation) {
        auto& reader = m_core.GetMeasuredDataManager().GetReader();
        reader.SetWindSpeed(windSpeed);
        reader.SetWindDirection(windDirection);
        reader.SetWindFluctuation(windFluctuation);
        reader.SetTemperature(temperature);
        reader.SetAirPressure(airPressure);
        reader.SetHumidity(humidity);
        reader.SetPrecipitation(precipitation);
    }

    MessageBoxRecorder m_boxes;  // before the core: opening may show boxes
    TempEnv m_env;
    std::string m_userDB;
    RecordingLogWindow m_window;
    BasicServerParts<IClientServices> m_core;
    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
    std::unique_ptr<ClientConnections> m_clients;
    std::unique_ptr<ListenSocket> m_listen;
};

}  // namespace ostrel::test
