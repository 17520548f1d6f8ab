// Message boxes raised while a request is handled, with the real Qt event
// loop and the real box handler on the offscreen platform: the box waits
// until the handler has returned, a client may leave while it is open, and
// bytes that arrive meanwhile are served without the client sending again.
//
// The log database is held by another connection, so storing a log line
// fails and the log manager raises "Datenbank-Exception". The box runs its
// own event loop; everything the test does while it is open is driven from
// a timer, as a user would act on the running program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "platform/qt_message_box.h"
#include "server/network/client_socket.h"
#include "server/network/network_test_support.h"

namespace ostrel {
namespace {

using test::Bytes;
using test::Request;
using test::Server;
using test::SqliteLock;
using test::TestClient;

// The box in front, if a message box is.
QMessageBox* OpenBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box != nullptr && box->isVisible() ? box : nullptr;
}

// Runs step() every few milliseconds on the event loop (also inside a box's
// own loop) until it returns true; from then on it closes any box that
// appears, so that a server that shows more boxes cannot hold the test.
class Script {
public:
    explicit Script(std::function<bool()> step) : m_step(std::move(step)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (!m_done) {
                m_done = m_step();
            } else if (QMessageBox* box = OpenBox()) {
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(5);
    }
    bool Done() const { return m_done; }

private:
    std::function<bool()> m_step;
    QTimer m_timer;
    bool m_done = false;
};

class ClientSocketBoxTest : public ::testing::Test {
protected:
    // A busy log database gives up after 100 ms.
    ClientSocketBoxTest() : server(Server::Databases::Working, "", "Timeout=100;") {
        InstallQtMessageBoxHandler();
    }
    ~ClientSocketBoxTest() override {
        SetDeferredBoxSink({});
        SetMessageBoxHandler({});
    }
    void SetUp() override {
        ASSERT_TRUE(server.Listen());
        ASSERT_TRUE(server.Connect(client));
        lock = std::make_unique<SqliteLock>(server.m_env.Path("log.db"));
        ASSERT_TRUE(lock->Locked());
    }

    // Lets the log database go and closes the box; true.
    bool CloseBox(QMessageBox& box) {
        lock.reset();
        box.done(QMessageBox::Ok);
        return true;
    }

    Server server;
    TestClient client;
    std::unique_ptr<SqliteLock> lock;
};

TEST_F(ClientSocketBoxTest, AClientLeavingWhileTheBoxIsOpenLeavesTheServerServing) {
    bool left = false;
    std::string boxText;
    std::string repliedBeforeBox;
    bool handlerDoneBeforeBox = false;
    const std::string peer = client.Peer();
    Script script([&] {
        QMessageBox* box = OpenBox();
        if (box == nullptr) return false;
        if (!left) {
            boxText = box->text().toStdString();
            handlerDoneBeforeBox = server.m_window.Contains("Daten wurden verschickt");
            repliedBeforeBox = client.m_received;
            client.Close();
            left = true;
            return false;
        }
        // The server notices the client leaving while the box is open.
        if (server.m_clients->Count() != 0) return false;
        return CloseBox(*box);
    });
    client.Send(Request(500));
    ASSERT_TRUE(test::WaitUntil([&] { return script.Done() && PendingDeferredBoxes() == 0; }));

    EXPECT_EQ(boxText, "Datenbank-Exception");
    EXPECT_TRUE(handlerDoneBeforeBox);
    EXPECT_EQ(repliedBeforeBox.size(), 67u);  // the values went out before the box
    EXPECT_TRUE(server.m_window.Contains("Client hat die Verbindung beendet (" + peer + ")"));

    // Alive, and the next client gets exactly its own reply.
    TestClient next;
    ASSERT_TRUE(server.Connect(next));
    next.Send(Request(507, CUserLoginData("anna", "Anna-Pw1")));
    EXPECT_EQ(next.Take(2), Bytes({0xE9, 0x05}));
    QTest::qWait(50);
    EXPECT_EQ(next.m_received, "");
    EXPECT_EQ(OpenBox(), nullptr);
}

TEST_F(ClientSocketBoxTest, BytesThatArriveWhileTheBoxIsOpenAreServed) {
    bool sent = false;
    bool servedWhileOpen = false;
    Script script([&] {
        QMessageBox* box = OpenBox();
        if (box == nullptr) return false;
        if (!sent) {
            client.m_received.clear();
            client.Send(Request(507, CUserLoginData("anna", "Anna-Pw1")) + Request(501));
            sent = true;
            return false;
        }
        if (client.m_received.size() < 2 + 67) return false;
        servedWhileOpen = true;
        return CloseBox(*box);
    });
    client.Send(Request(500));
    ASSERT_TRUE(test::WaitUntil([&] { return script.Done() && PendingDeferredBoxes() == 0; }));

    EXPECT_TRUE(servedWhileOpen);
    EXPECT_EQ(client.m_received.substr(0, 2), Bytes({0xE9, 0x05}));
    EXPECT_EQ(client.m_received.size(), 2u + 67u);
    EXPECT_EQ(server.m_clients->Count(), 1u);
}

}  // namespace
}  // namespace ostrel
