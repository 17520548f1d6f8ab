// Test helpers of the client tests: a peer server on loopback (a QTcpServer
// that takes one connection at a time, decodes every message the client
// sends, can send any bytes back, and can go away and come back on its
// port), a settings file pointing the client at it, and a
// wait that pumps the event loop until a condition holds or a generous
// deadline passes, and the texts a table view shows. Everything runs on the
// test's thread. Header-only.
#pragma once

#include <QAbstractItemModel>
#include <QHostAddress>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/app_settings.h"
#include "common/net_message.h"
#include "common/net_message_decoder.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/typed_texts.h"

namespace ostrel::client::test {

using ostrel::test::AllTypedTexts;
using ostrel::test::kDeadlineMs;
using ostrel::test::kTypedTexts;
using ostrel::test::TypedText;
using ostrel::test::WaitUntil;

// Stores the settings that the window loads at start-up.
inline void StoreSettings(std::uint16_t port, std::int32_t trigger = 2,
                          std::uint32_t address = 0x7F000001u) {
    CAppSettings settings;
    settings.SetPort(port);
    settings.SetTrigger(trigger);
    settings.SetIpAdresse(address);
    settings.SaveToReg();
}

// The display texts of every row of a table view, cell by cell.
inline std::vector<std::vector<std::string>> TableRows(const QTableView& view) {
    std::vector<std::vector<std::string>> rows;
    const QAbstractItemModel* model = view.model();
    if (model == nullptr) return rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        std::vector<std::string> cells;
        for (int column = 0; column < model->columnCount(); ++column) {
            cells.push_back(model->index(row, column).data().toString().toStdString());
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

// A port on loopback on which nothing listens.
inline std::uint16_t UnusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const std::uint16_t port = probe.serverPort();
    probe.close();
    return port;
}

// The server side of one client connection.
class TestPeer {
public:
    TestPeer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket* connection = m_server.nextPendingConnection();
            if (connection == nullptr) return;
            ++m_connections;
            if (m_refuseAll) {
                connection->abort();
                connection->deleteLater();
                return;
            }
            // A client beyond the one connected is left waiting.
            if (m_connection != nullptr && !m_closed) return;
            if (m_connection != nullptr) m_connection->deleteLater();
            m_connection = connection;
            m_closed = false;
            m_decoder = CNetMessageDecoder(NetSender::Client);
            m_greeted = false;
            QObject::connect(connection, &QTcpSocket::readyRead, [this, connection] {
                if (connection == m_connection) Read();
            });
            QObject::connect(connection, &QTcpSocket::disconnected, [this, connection] {
                if (connection == m_connection) m_closed = true;
            });
        });
    }

    std::uint16_t Port() const { return m_port; }
    // Connections taken so far.
    int Connections() const { return m_connections; }
    // The server goes away: it stops listening and ends the connection.
    void Stop() {
        m_server.close();
        if (m_connection != nullptr) m_connection->abort();
        m_closed = true;
    }
    // Like a full server: every connection is accepted and closed at once.
    void RefuseAll(bool refuse) { m_refuseAll = refuse; }
    // The server comes back on its port.
    bool Restart() { return m_server.listen(QHostAddress::LocalHost, m_port); }
    bool HasClient() const { return m_connection != nullptr; }
    bool WaitForClient() {
        return WaitUntil([this] { return HasClient(); });
    }
    // Whether the client closed its end.
    bool ClientClosed() const { return m_closed; }

    const std::vector<CNetMessage>& Received() const { return m_received; }
    bool WaitForMessages(std::size_t count) {
        return WaitUntil([this, count] { return m_received.size() >= count; });
    }
    std::vector<std::int16_t> ReceivedIds() const {
        std::vector<std::int16_t> ids;
        for (const auto& message : m_received) ids.push_back(message.GetId());
        return ids;
    }
    bool DecoderBroken() const { return m_decoder.IsBroken(); }
    // The 520 that a client sends once per connection, just after
    // connecting, to say that it knows the added messages, is kept apart
    // from the requests above: how many connections sent one.
    int Greetings() const { return m_greetings; }

    void SendBytes(std::string_view bytes) {
        m_connection->write(bytes.data(), static_cast<qint64>(bytes.size()));
        m_connection->flush();
    }
    void Send(CNetMessage& message) { SendBytes(EncodeNetMessage(message)); }
    void Send(std::int16_t id) {
        CNetMessage message(id);
        Send(message);
    }
    // Ends the connection from the server's side.
    void CloseClient() {
        m_connection->disconnectFromHost();
        if (m_connection->state() != QAbstractSocket::UnconnectedState) {
            m_connection->waitForDisconnected(kDeadlineMs);
        }
    }

private:
    void Read() {
        const QByteArray bytes = m_connection->readAll();
        m_decoder.Append(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        for (;;) {
            CNetMessage message;
            std::vector<TraceLine> trace;
            if (m_decoder.Next(message, trace) != CNetMessageDecoder::Result::Message) break;
            if (!m_greeted && message.GetId() == NETMSG_HISTORY_REQUEST) {
                m_greeted = true;
                ++m_greetings;
                continue;
            }
            m_received.push_back(std::move(message));
        }
    }

    QTcpServer m_server;
    std::uint16_t m_port = 0;
    QTcpSocket* m_connection = nullptr;  // owned by m_server
    int m_connections = 0;
    bool m_refuseAll = false;
    CNetMessageDecoder m_decoder{NetSender::Client};
    std::vector<CNetMessage> m_received;
    bool m_closed = false;
    bool m_greeted = false;  // this connection has sent its 520
    int m_greetings = 0;
};

}  // namespace ostrel::client::test
