// Perolin's boxes with the real box handler and the real event loop on the
// offscreen platform: a dialog's box is owned by that dialog; a box of the
// dispatcher (raised while a message is handled, shown after the handler has
// returned) by the main window, or by the modal dialog in front of it; an
// outage shows one box while the client reconnects behind it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/change_passwd_dlg.h"
#include "client/client_test_support.h"
#include "client/perolin_dlg.h"
#include "client/user_login_dlg.h"
#include "client/warnings_protocol_dlg.h"
#include "common/cp1252.h"
#include "platform/message_box.h"
#include "platform/qt_message_box.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/temp_env.h"

namespace ostrel::client {
namespace {

using ostrel::test::BoxCloser;
using test::StoreSettings;
using test::TestPeer;
using test::WaitUntil;

// Runs steps from the event loop, each when its condition holds, while the
// caller runs a modal loop; gives up (and rejects every modal window) after
// a generous deadline.
class Driver {
public:
    // when is polled from a timer and must not block; then runs once, when the condition first
    // holds.
    struct Step {
        std::function<bool()> when;
        std::function<void()> then;
    };
    // The clock starts here and is not restarted, so the deadline covers the whole run and not
    // each step.
    explicit Driver(std::vector<Step> steps) : m_steps(std::move(steps)) {
        m_clock.start();
        // The timer also fires inside nested modal loops, which is how a step can act while exec
        // or a box is running.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // At most one step runs per tick. The index moves on before the action starts, so no
            // step is run twice.
            if (m_next < m_steps.size() && m_steps[m_next].when()) m_steps[m_next++].then();
            if (m_next < m_steps.size() && m_clock.elapsed() > test::kDeadlineMs) {
                ADD_FAILURE() << "step " << m_next << " never came";
                m_next = m_steps.size();
                // Each reject closes the front dialog and uncovers the one beneath, until no modal
                // dialog is left and the test's exec can return.
                while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    dialog->reject();
                }
            }
        });
        m_timer.start(5);
    }

private:
    // Declared before the timer and so destroyed after it; the timer's callback cannot meet steps
    // that are gone.
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

class BoxOwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetApplicationName("Perolin");
        InstallQtMessageBoxHandler();
    }
    // Empty values undo the handler from SetUp and any sink still set, so neither reaches the next
    // test.
    void TearDown() override {
        SetDeferredBoxSink({});
        SetMessageBoxHandler({});
    }
    ostrel::test::TempEnv env;
};

TEST_F(BoxOwnerTest, ADialogsOwnBoxesBelongToIt) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
        const char* first;
        const char* second;
        const char* ok;
        QString firstText, secondText;
        std::string box;
    };
    // "Geheim" and "geheim" differ in case only, yet count as a mismatch. In the second row "ł"
    // has no place in code page 1252, and the box names just that letter.
    const Case cases[] = {
        {"password mismatch", [] { return std::make_unique<CChangePasswdDlg>(); }, "edit1021",
         "edit1022", "button1024", QStringLiteral("Geheim"), QStringLiteral("geheim"),
         "Passworteingaben stimmen nicht überein!!"},
        {"a login the wire cannot carry", [] { return std::make_unique<CUserLoginDlg>(); },
         "edit1006", "edit1007", "button1", QStringLiteral("Michał"), QStringLiteral("pw"),
         NonCp1252RefusalText("ł")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxCloser closer;
        std::unique_ptr<QDialog> dialog = c.make();
        QDialog* raw = dialog.get();
        // Queued before exec and run by its loop. click returns only after the box has been
        // dismissed by closer, and the final reject lets exec return.
        QTimer::singleShot(0, [&] {
            raw->findChild<QLineEdit*>(QString::fromLatin1(c.first))->setText(c.firstText);
            raw->findChild<QLineEdit*>(QString::fromLatin1(c.second))->setText(c.secondText);
            raw->findChild<QPushButton*>(QString::fromLatin1(c.ok))->click();
            // The box came and went inside the click; the dialog stays open.
            EXPECT_TRUE(raw->isVisible());
            raw->reject();
        });
        raw->exec();
        ASSERT_EQ(closer.owners.size(), 1u);
        EXPECT_EQ(closer.owners[0], raw);
        EXPECT_EQ(closer.texts[0], c.box);
    }
}

TEST_F(BoxOwnerTest, DispatcherBoxesBelongToTheWindowOrTheDialogInFront) {
    TestPeer peer;
    StoreSettings(peer.Port());
    CPerolinDlg window;
    window.SetReconnectBackoff(ReconnectBackoff(600000, 600000));
    BoxCloser closer;
    QDialog* protocol = nullptr;
    auto modal = [] { return QApplication::activeModalWidget(); };
    // Each step waits for the effect of the one before. The first request received shows that the
    // connection stands; the protocol dialog must be in front before the denial is sent, or its
    // box would belong to the window; and the window is rejected only once it is in front again.
    Driver driver({
        {[&] { return modal() == &window && !peer.Received().empty(); },
         [&] { peer.Send(NETMSG_DATA_ERROR); }},
        {[&] { return closer.texts.size() == 1; }, [&] { peer.Send(NETMSG_WARNINGS_PROTOCOL); }},
        {[&] { return qobject_cast<CWarningsProtocolDlg*>(modal()) != nullptr; },
         [&] {
             protocol = qobject_cast<QDialog*>(modal());
             peer.Send(NETMSG_WARNINGS_PROTOCOL_DENIED);
         }},
        {[&] { return closer.texts.size() == 2; }, [&] { protocol->accept(); }},
        {[&] { return modal() == &window; }, [&] { window.reject(); }},
    });
    window.OnInitDialog();
    window.exec();
    EXPECT_EQ(closer.texts, (std::vector<std::string>{"Fehler bei der Messwertabfrage!!",
                                                      "Ungültige Protokoll-Anfrage!!"}));
    ASSERT_EQ(closer.owners.size(), 2u);
    EXPECT_EQ(closer.owners[0], &window);
    EXPECT_NE(protocol, nullptr);
    // Only the pointer values are compared, as the dialog has been closed by now.
    EXPECT_EQ(closer.owners[1], protocol);
}

TEST_F(BoxOwnerTest, AnOutageShowsOneBoxWhileTheClientComesBack) {
    TestPeer peer;
    StoreSettings(peer.Port());
    CPerolinDlg window;
    window.SetReconnectBackoff(ReconnectBackoff(20, 80));
    BoxCloser closer;
    // The peer stops after the first request and returns only once four connect attempts are
    // counted, so several failures fall into the outage and a box for each would show in
    // closer.texts. The second request proves the reconnect.
    Driver driver({
        {[&] { return QApplication::activeModalWidget() == &window && !peer.Received().empty(); },
         [&] { peer.Stop(); }},
        {[&] { return window.GetSocket()->ConnectAttempts() >= 4; },
         [&] { ASSERT_TRUE(peer.Restart()); }},
        {[&] { return peer.Received().size() == 2; }, [&] { window.reject(); }},
    });
    window.OnInitDialog();
    window.exec();
    EXPECT_EQ(peer.ReceivedIds(),
              (std::vector<std::int16_t>{NETMSG_AUTO_DATA_REQUEST, NETMSG_AUTO_DATA_REQUEST}));
    EXPECT_EQ(closer.texts, std::vector<std::string>{"Ein unerwarteter Fehler ist aufgetreten!"});
    ASSERT_EQ(closer.owners.size(), 1u);
    EXPECT_EQ(closer.owners[0], &window);
    // closer.texts lists only boxes that were shown; this makes sure none is still waiting.
    EXPECT_EQ(PendingDeferredBoxes(), 0u);
}

}  // namespace
}  // namespace ostrel::client
