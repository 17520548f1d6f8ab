// Perolin against a server that keeps the connection but stops answering:
// a loopback peer that accepts and never answers, and a server process that
// is stopped with SIGSTOP (the kernel still takes the client's bytes). The
// reply deadline is shortened through the window's hook; what is checked is
// the state: offline with one box per outage, back when the server answers.
// Also: a slow reply that keeps coming is not cut off, an unanswered 520 is
// no alarm, the socket's keepalive, and the "Stand" time of the values.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "client/client_test_support.h"
#include "client/connection_socket.h"
#include "client/history_dlg.h"
#include "client/perolin_dlg.h"
#include "platform/message_box.h"
#include "platform/time_text.h"
#include "tests/support/temp_env.h"

namespace ostrel::client {
namespace {

using test::StoreSettings;
using test::TestPeer;
using test::WaitUntil;
using State = ConnectionSocket::State;

constexpr const char* kUnexpected = "Ein unerwarteter Fehler ist aufgetreten!";
constexpr int kShortDeadlineMs = 300;
const ReconnectBackoff kQuickRetries(20, 80, 0);

std::string ValuesBytes(float temperature) {
    CNetMessage message(NETMSG_DATA);
    message.SetMeasuredData(
        CMeasuredData(90, 1, 5, temperature, 1000, 50, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    return EncodeNetMessage(message);
}

// A server in a child process that answers every 500 and 501 with a 1500
// of the given bytes, on any number of connections at once. The child uses
// plain system calls on fixed buffers only and dies with the test.
class ChildServer {
public:
    explicit ChildServer(const std::string& reply) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            Serve(listener, reply.data(), reply.size());
            ::_exit(0);
        }
        ::close(listener);
    }
    ~ChildServer() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    ChildServer(const ChildServer&) = delete;
    ChildServer& operator=(const ChildServer&) = delete;

    bool Started() const { return m_pid > 0; }
    std::uint16_t Port() const { return m_port; }
    void Stop() { ::kill(m_pid, SIGSTOP); }
    void Continue() { ::kill(m_pid, SIGCONT); }

private:
    static void Serve(int listener, const char* reply, std::size_t replySize) {
        constexpr int kMax = 32;
        pollfd fds[kMax + 1] = {};
        unsigned char pending[kMax + 1] = {};  // an odd byte of a request id
        bool havePending[kMax + 1] = {};
        fds[0] = {listener, POLLIN, 0};
        for (int i = 1; i <= kMax; ++i) fds[i].fd = -1;
        for (;;) {
            if (::poll(fds, kMax + 1, -1) < 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept(listener, nullptr, nullptr);
                int slot = 1;
                while (slot <= kMax && fds[slot].fd >= 0) ++slot;
                if (slot > kMax) {
                    ::close(fd);
                } else {
                    fds[slot] = {fd, POLLIN, 0};
                    havePending[slot] = false;
                }
            }
            for (int i = 1; i <= kMax; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                unsigned char buffer[512];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    continue;
                }
                // The client sends only requests without payload here.
                for (ssize_t k = 0; k < n; ++k) {
                    if (!havePending[i]) {
                        pending[i] = buffer[k];
                        havePending[i] = true;
                        continue;
                    }
                    havePending[i] = false;
                    const int id = pending[i] | (buffer[k] << 8);
                    if (id == NETMSG_AUTO_DATA_REQUEST || id == NETMSG_MANUAL_DATA_REQUEST) {
                        if (::send(fds[i].fd, reply, replySize, MSG_NOSIGNAL) < 0) break;
                    }
                }
            }
        }
    }

    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

class SilentServerTest : public ::testing::Test {
protected:
    void SetUp() override { SetApplicationName("Perolin"); }

    void Open(std::uint16_t port, int deadlineMs = kShortDeadlineMs) {
        StoreSettings(port);
        window = std::make_unique<CPerolinDlg>();
        window->SetReconnectBackoff(kQuickRetries);
        window->SetReplyDeadlineMs(deadlineMs);
        window->OnInitDialog();
    }
    ConnectionSocket& Socket() { return *window->GetSocket(); }
    std::string Title() const { return window->windowTitle().toStdString(); }
    QString Temperature() const {
        return window->findChild<QLineEdit*>(QStringLiteral("edit1000"))->text();
    }
    QString ValuesTime() const {
        return window->findChild<QLabel*>(QStringLiteral("valuesTime"))->text();
    }
    bool Offline() const { return Title() == CPerolinDlg::kOfflineTitle; }
    bool Shows(float temperature) const {
        return Temperature() == QString::number(temperature) && Title() == CPerolinDlg::kTitle;
    }

    ostrel::test::TempEnv env;
    MessageBoxRecorder boxes;
    std::unique_ptr<CPerolinDlg> window;
};

TEST_F(SilentServerTest, APeerThatAcceptsAndNeverAnswersTakesTheClientOffline) {
    TestPeer peer;
    Open(peer.Port());
    ASSERT_TRUE(peer.WaitForMessages(1));
    EXPECT_EQ(Socket().AwaitedReplies(), 1);

    // No answer: offline as for a broken connection, one box.
    ASSERT_TRUE(WaitUntil([this] { return Offline(); }));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kUnexpected});

    // The retries connect again and ask again; still no answer, still the
    // same outage: no further box.
    ASSERT_TRUE(WaitUntil([&] { return peer.Connections() >= 3 && peer.Received().size() >= 3; }));
    EXPECT_EQ(peer.ReceivedIds(),
              std::vector<std::int16_t>(peer.Received().size(), NETMSG_AUTO_DATA_REQUEST));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kUnexpected});
    EXPECT_TRUE(Offline());

    // The server answers again (each request that reaches it, until one
    // answer comes in time): back with the values, and no box.
    std::size_t answered = peer.Received().size();
    ASSERT_TRUE(WaitUntil([&] {
        if (peer.Received().size() > answered) {
            answered = peer.Received().size();
            peer.SendBytes(ValuesBytes(4.5f));
        }
        return Shows(4.5f);
    }));
    EXPECT_EQ(Socket().AwaitedReplies(), 0);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kUnexpected});

    // A new silence is a new outage with its box.
    window->OnCommand(ID_GET_VALUES);
    ASSERT_TRUE(WaitUntil([this] { return Offline(); }));
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{kUnexpected, kUnexpected}));
}

TEST_F(SilentServerTest, AStoppedServerProcessTakesTheClientOfflineUntilItRunsAgain) {
    ChildServer server(ValuesBytes(21.5f));
    ASSERT_TRUE(server.Started());
    Open(server.Port());
    ASSERT_TRUE(WaitUntil([this] { return Shows(21.5f); }));
    EXPECT_TRUE(boxes.Boxes().empty());

    server.Stop();
    window->OnCommand(ID_GET_VALUES);
    ASSERT_TRUE(WaitUntil([this] { return Offline(); }));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kUnexpected});
    EXPECT_EQ(Temperature(), "21.5");  // the values stay as they were
    // While it stays stopped the system still takes connects: each retry
    // connects, asks and gets no answer, and no box follows.
    const int attempts = Socket().ConnectAttempts();
    ASSERT_TRUE(WaitUntil([&] { return Socket().ConnectAttempts() >= attempts + 3; }));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kUnexpected});
    EXPECT_TRUE(Offline());

    server.Continue();
    ASSERT_TRUE(WaitUntil([this] { return Shows(21.5f) && Socket().AwaitedReplies() == 0; }));
    EXPECT_EQ(Socket().GetState(), State::Connected);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kUnexpected});
}

TEST_F(SilentServerTest, AReplyThatKeepsComingIsWaitedForPastTheDeadline) {
    TestPeer peer;
    // Pieces come every 300 ms, well within the deadline; the whole reply
    // takes three times the deadline.
    constexpr int kDeadlineMs = 1000;
    Open(peer.Port(), kDeadlineMs);
    ASSERT_TRUE(peer.WaitForMessages(1));
    const std::string reply = ValuesBytes(-7.25f);
    const std::size_t pieces = 10;
    const std::size_t size = (reply.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < reply.size(); at += size) {
        peer.SendBytes(std::string_view(reply).substr(at, size));
        QTest::qWait(300);
        ASSERT_EQ(Socket().GetState(), State::Connected) << at;
    }
    ASSERT_TRUE(WaitUntil([this] { return Shows(-7.25f); }));
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(SilentServerTest, AnUnansweredHistoryRequestIsNoAlarm) {
    TestPeer peer;
    Open(peer.Port());
    ASSERT_TRUE(peer.WaitForMessages(1));
    peer.SendBytes(ValuesBytes(1.0f));
    ASSERT_TRUE(WaitUntil([this] { return Shows(1.0f); }));

    // A server of the original protocol ignores 520; the chart window names
    // that after its own wait, which outlasts the reply deadline.
    window->OnCommand(ID_SHOW_HISTORY);
    window->HistoryWindow()->SetReplyTimeoutMs(4 * kShortDeadlineMs);
    ASSERT_TRUE(peer.WaitForMessages(2));
    EXPECT_EQ(peer.Received()[1].GetId(), NETMSG_HISTORY_REQUEST);
    EXPECT_EQ(Socket().AwaitedReplies(), 0);
    ASSERT_TRUE(WaitUntil(
        [this] { return window->HistoryWindow()->StatusText() == CHistoryDlg::kNoHistoryText; }));
    EXPECT_EQ(Socket().GetState(), State::Connected);
    EXPECT_EQ(Title(), CPerolinDlg::kTitle);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(SilentServerTest, RepliesEndTheWaitOneRequestEach) {
    TestPeer peer;
    Open(peer.Port(), 600000);
    ASSERT_TRUE(peer.WaitForMessages(1));
    window->OnCommand(ID_GET_VALUES);
    window->OnCommand(ID_GET_VALUES);
    ASSERT_TRUE(peer.WaitForMessages(3));
    EXPECT_EQ(Socket().AwaitedReplies(), 3);
    peer.SendBytes(ValuesBytes(1.0f));
    peer.Send(NETMSG_NO_DATA);
    ASSERT_TRUE(WaitUntil([this] { return Socket().AwaitedReplies() == 1; }));
    // Messages that answer nothing leave the wait as it is.
    CNetMessage history(NETMSG_HISTORY);
    history.SetHistory({});
    peer.Send(history);
    peer.Send(1509);
    ASSERT_TRUE(WaitUntil([this] { return boxes.Boxes().size() == 1; }));  // the unknown id
    EXPECT_EQ(Socket().AwaitedReplies(), 1);
    peer.SendBytes(ValuesBytes(2.0f));
    ASSERT_TRUE(WaitUntil([this] { return Socket().AwaitedReplies() == 0; }));
}

TEST_F(SilentServerTest, TheConnectionUsesTcpKeepalive) {
    TestPeer peer;
    Open(peer.Port());
    ASSERT_TRUE(peer.WaitForMessages(1));
    const int fd = static_cast<int>(Socket().SocketDescriptor());
    ASSERT_GE(fd, 0);
    const struct {
        int level, option, expected;
    } options[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1},
        {IPPROTO_TCP, TCP_KEEPIDLE, ConnectionSocket::kKeepAliveIdleS},
        {IPPROTO_TCP, TCP_KEEPINTVL, ConnectionSocket::kKeepAliveIntervalS},
        {IPPROTO_TCP, TCP_KEEPCNT, ConnectionSocket::kKeepAliveProbes},
    };
    for (const auto& o : options) {
        int value = -1;
        socklen_t length = sizeof value;
        ASSERT_EQ(::getsockopt(fd, o.level, o.option, &value, &length), 0);
        EXPECT_EQ(value, o.expected) << o.option;
    }
}

TEST_F(SilentServerTest, StandShowsWhenTheLastValuesCame) {
    TestPeer peer;
    Open(peer.Port(), 600000);
    EXPECT_EQ(ValuesTime(), "");
    ASSERT_TRUE(peer.WaitForMessages(1));
    // Sends values and returns the "Stand" they brought, checked against the clock.
    const auto valuesWithStand = [&](float temperature) -> std::string {
        const std::time_t before = std::time(nullptr);
        peer.SendBytes(ValuesBytes(temperature));
        EXPECT_TRUE(WaitUntil([&] { return Shows(temperature); }));
        const std::time_t after = std::time(nullptr);
        const std::string shown = ValuesTime().toStdString();
        EXPECT_TRUE(shown.starts_with("Stand: ")) << shown;
        const std::optional<std::time_t> at = ParseLogTime(shown.substr(7));
        EXPECT_TRUE(at.has_value()) << shown;
        if (at) {
            EXPECT_GE(*at, before);
            EXPECT_LE(*at, after);
        }
        return shown;
    };
    valuesWithStand(3.0f);

    // A reply without values leaves no values to give a time to.
    peer.Send(NETMSG_NO_DATA);
    ASSERT_TRUE(WaitUntil([this] { return Temperature() == "0"; }));
    EXPECT_EQ(ValuesTime(), "");

    // No connection keeps the time of the last values.
    const std::string shown = valuesWithStand(4.0f);
    peer.Stop();
    ASSERT_TRUE(WaitUntil([this] { return Offline(); }));
    EXPECT_EQ(ValuesTime().toStdString(), shown);
}

}  // namespace
}  // namespace ostrel::client
