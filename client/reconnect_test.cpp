// Perolin against a loopback server that comes and goes: one box per outage,
// the offline title, retries that back off, values requested and shown again
// as soon as the server answers, and "Werte abrufen" while offline. The
// waits between retries are shortened through the backoff hook.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "client/client_test_support.h"
#include "client/connection_socket.h"
#include "client/perolin_dlg.h"
#include "platform/message_box.h"
#include "tests/support/temp_env.h"

namespace ostrel::client {
namespace {

using test::StoreSettings;
using test::TestPeer;
using test::WaitUntil;
using State = ConnectionSocket::State;

constexpr const char* kUnexpected = "Ein unerwarteter Fehler ist aufgetreten!";
constexpr const char* kNoConnection = "Netzwerkverbindung kann nicht aufgebaut werden";
const ReconnectBackoff kQuickRetries(20, 80, 0);  // no spread: the waits are checked
const ReconnectBackoff kNoRetry(600000, 600000);

CNetMessage Values(float temperature) {
    CNetMessage message(NETMSG_DATA);
    message.SetMeasuredData(
        CMeasuredData(90, 1, 5, temperature, 1000, 50, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    return message;
}

class ReconnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetApplicationName("Perolin");
        StoreSettings(peer.Port());
    }

    void Open(const ReconnectBackoff& backoff) {
        window = std::make_unique<CPerolinDlg>();
        window->SetReconnectBackoff(backoff);
        window->OnInitDialog();
        QObject::connect(window->GetSocket(), &ConnectionSocket::retryScheduled,
                         [this](int ms) { delays.push_back(ms); });
    }
    ConnectionSocket& Socket() { return *window->GetSocket(); }
    bool WaitForState(State state) {
        return WaitUntil([this, state] { return Socket().GetState() == state; });
    }
    std::string Title() const { return window->windowTitle().toStdString(); }
    QString Temperature() const {
        return window->findChild<QLineEdit*>(QStringLiteral("edit1000"))->text();
    }
    // Waits for the n-th message from the client and checks that it is a 500.
    void ExpectAutoRequest(std::size_t n) {
        ASSERT_TRUE(peer.WaitForMessages(n));
        EXPECT_EQ(peer.Received()[n - 1].GetId(), NETMSG_AUTO_DATA_REQUEST);
    }
    // The peer answers with values; waits until the window shows them.
    void AnswerValues(float temperature) {
        CNetMessage values = Values(temperature);
        peer.Send(values);
        const QString shown = QString::number(temperature);
        ASSERT_TRUE(WaitUntil([&] { return Temperature() == shown; }));
    }

    ostrel::test::TempEnv env;
    MessageBoxRecorder boxes;
    TestPeer peer;
    std::unique_ptr<CPerolinDlg> window;
    std::vector<int> delays;
};

TEST_F(ReconnectTest, AnOutageGivesOneBoxAndBackedOffRetriesUntilTheServerIsBack) {
    Open(kQuickRetries);
    ExpectAutoRequest(1);
    // Each connection says once, right after the 500, that this client
    // knows the added messages (a 520).
    EXPECT_TRUE(WaitUntil([this] { return peer.Greetings() == 1; }));
    AnswerValues(21.5f);
    EXPECT_EQ(Title(), CPerolinDlg::kTitle);

    peer.Stop();
    ASSERT_TRUE(WaitUntil([this] { return delays.size() >= 5; }));
    EXPECT_EQ(std::vector<int>(delays.begin(), delays.begin() + 5),
              (std::vector<int>{20, 40, 80, 80, 80}));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kUnexpected});
    EXPECT_EQ(Title(), CPerolinDlg::kOfflineTitle);
    EXPECT_EQ(Temperature(), "21.5");  // the values stay as they were

    // Back: the client sends 500 by itself and shows the answer.
    ASSERT_TRUE(peer.Restart());
    ExpectAutoRequest(2);
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_TRUE(WaitUntil([this] { return peer.Greetings() == 2; }));
    AnswerValues(-3.25f);
    EXPECT_EQ(Title(), CPerolinDlg::kTitle);
    // No further 520 without the chart window.
    EXPECT_EQ(peer.ReceivedIds(),
              (std::vector<std::int16_t>{NETMSG_AUTO_DATA_REQUEST, NETMSG_AUTO_DATA_REQUEST}));
    EXPECT_TRUE(window->TriggerTimer().isActive());
    EXPECT_EQ(boxes.Boxes().size(), 1u);

    // A new outage is a new box, and the waits start short again.
    delays.clear();
    peer.Stop();
    ASSERT_TRUE(WaitUntil([this] { return delays.size() >= 2; }));
    EXPECT_EQ(delays[0], 20);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{kUnexpected, kUnexpected}));
}

TEST_F(ReconnectTest, NoServerAtStartGivesOneBoxAndTheValuesComeWhenItStarts) {
    peer.Stop();
    Open(kQuickRetries);
    // The connect runs in the background: the window is not held up by it.
    EXPECT_EQ(Socket().GetState(), State::Connecting);
    EXPECT_EQ(Title(), CPerolinDlg::kTitle);

    ASSERT_TRUE(WaitUntil([this] { return Socket().ConnectAttempts() >= 4; }));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kNoConnection});
    EXPECT_EQ(Title(), CPerolinDlg::kOfflineTitle);
    EXPECT_FALSE(window->TriggerTimer().isActive());
    EXPECT_EQ(Socket().SentCount(), 0);

    ASSERT_TRUE(peer.Restart());
    ExpectAutoRequest(1);
    AnswerValues(7.5f);
    EXPECT_EQ(Title(), CPerolinDlg::kTitle);
    EXPECT_TRUE(window->TriggerTimer().isActive());
    EXPECT_EQ(window->TriggerTimer().interval(), 2 * 60000);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(ReconnectTest, GetValuesWhileOfflineConnectsAtOnce) {
    peer.Stop();
    Open(kNoRetry);
    ASSERT_TRUE(WaitForState(State::Offline));
    EXPECT_EQ(Socket().ConnectAttempts(), 1);

    ASSERT_TRUE(peer.Restart());
    window->OnCommand(ID_GET_VALUES);
    EXPECT_EQ(Socket().ConnectAttempts(), 2);
    // Once connected the client asks as it does after every connect.
    ExpectAutoRequest(1);
    AnswerValues(12.0f);
    EXPECT_EQ(peer.ReceivedIds(), std::vector<std::int16_t>{NETMSG_AUTO_DATA_REQUEST});
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kNoConnection});

    // Online, the command asks for values as always.
    window->OnCommand(ID_GET_VALUES);
    ASSERT_TRUE(peer.WaitForMessages(2));
    EXPECT_EQ(peer.Received()[1].GetId(), NETMSG_MANUAL_DATA_REQUEST);
    EXPECT_EQ(Socket().ConnectAttempts(), 2);
}

TEST_F(ReconnectTest, EveryKindOfBreakEndsInOneBoxAndAReconnect) {
    struct Way {
        const char* name;
        std::function<void(TestPeer&)> breakIt;
    };
    const Way ways[] = {
        {"the server closes the connection", [](TestPeer& p) { p.CloseClient(); }},
        // A warnings log announcing more entries than any server keeps.
        {"a stream that cannot be decoded",
         [](TestPeer& p) { p.SendBytes(std::string("\xDE\x05\xFF\xFF\xFF\x7F", 6)); }},
        // Half a value reply, then the server goes: the half is never shown.
        {"a reply cut off by the close",
         [](TestPeer& p) {
             p.SendBytes(std::string("\xDC\x05\x00\x00\xB4\x42", 6));
             p.CloseClient();
         }},
    };
    Open(kQuickRetries);
    ExpectAutoRequest(1);
    float shown = 1.0f;
    AnswerValues(shown);
    std::size_t requests = 1;
    int connections = 1;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        boxes.Clear();
        way.breakIt(peer);
        // The peer keeps listening: the client is back on a new connection.
        ASSERT_TRUE(WaitUntil([&] { return peer.Connections() == connections + 1; }));
        ++connections;
        ExpectAutoRequest(++requests);
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kUnexpected});
        EXPECT_EQ(Temperature(), QString::number(shown));
        // Offline until the server has answered.
        EXPECT_EQ(Title(), CPerolinDlg::kOfflineTitle);
        AnswerValues(++shown);
        EXPECT_EQ(Title(), CPerolinDlg::kTitle);
    }
}

TEST_F(ReconnectTest, AServerThatAcceptsAndClosesAtOnceDoesNotEndTheOutage) {
    // A full server takes the connection and ends it before it answers.
    peer.RefuseAll(true);
    Open(kQuickRetries);
    ASSERT_TRUE(WaitUntil([this] { return delays.size() >= 5; }));
    EXPECT_EQ(std::vector<int>(delays.begin(), delays.begin() + 5),
              (std::vector<int>{20, 40, 80, 80, 80}));
    EXPECT_GE(peer.Connections(), 4);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kUnexpected});
    EXPECT_EQ(Title(), CPerolinDlg::kOfflineTitle);

    // Once it has room, the client is served without another box.
    peer.RefuseAll(false);
    ExpectAutoRequest(1);
    AnswerValues(3.0f);
    EXPECT_EQ(Title(), CPerolinDlg::kTitle);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(ReconnectTest, ClosingTheWindowEndsTheRetries) {
    peer.Stop();
    Open(kQuickRetries);
    ASSERT_TRUE(WaitUntil([this] { return Socket().ConnectAttempts() >= 2; }));
    window->reject();
    EXPECT_EQ(Socket().GetState(), State::Unconnected);
    const int attempts = Socket().ConnectAttempts();
    ASSERT_TRUE(peer.Restart());
    QTest::qWait(200);  // several retry periods: none may come
    EXPECT_EQ(Socket().ConnectAttempts(), attempts);
    EXPECT_EQ(peer.Connections(), 0);
}

}  // namespace
}  // namespace ostrel::client
