// The client's main window: its initial form, menu, commands, trigger timer,
// settings dialogs, About box and how it ends. The connection runs against
// a peer server on loopback.
#include "client/perolin_dlg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <limits>
#include <memory>

#include "client/client_test_support.h"
#include "client/user_login_dlg.h"
#include "common/measured_quantity.h"
#include "platform/message_box.h"
#include "tests/support/temp_env.h"

namespace ostrel::client {
namespace {

using test::StoreSettings;
using test::TestPeer;
using test::WaitUntil;
using Answer = std::function<int(QDialog&)>;

// Acts as a user who dismisses the dialog and returns the result as exec() would. It also serves
// as the reply to dialogs for which no answer was queued.
int Cancel(QDialog& dialog) {
    dialog.reject();
    return dialog.result();
}

// Start opens a window connected to the fixture's peer. Modal dialogs never wait for a user: the
// runner records their titles and answers them from the queue in the order in which the test
// filled it.
class PerolinDlgTest : public ::testing::Test {
protected:
    void SetUp() override { SetApplicationName("Perolin"); }

    // Opens a window whose settings point at the peer; with connect, waits
    // for the first 500.
    void Start(std::int32_t trigger = 2, bool connect = true) {
        // Stored before the window exists, because OnInitDialog reads the settings. Without
        // connect the port is an unused one, so the first attempt fails and the window goes
        // offline.
        StoreSettings(connect ? peer.Port() : test::UnusedPort(), trigger);
        window = std::make_unique<CPerolinDlg>();
        // No reconnect while a test runs (reconnect_test.cpp covers them).
        window->SetReconnectBackoff(ReconnectBackoff(600000, 600000));
        // With no answer left the dialog is cancelled, so one that a test did not expect cannot
        // block the run.
        window->SetModalRunner([this](QDialog& dialog) {
            titles.push_back(dialog.windowTitle().toStdString());
            if (answers.empty()) return Cancel(dialog);
            // Taken off the queue before it runs, so a further dialog opened from within the
            // answer would get the next one.
            Answer answer = std::move(answers.front());
            answers.pop_front();
            return answer(dialog);
        });
        // Must come after the backoff is set, since the socket receives it while the connection is
        // being opened.
        window->OnInitDialog();
        if (!connect) {
            ASSERT_TRUE(WaitUntil([this] {
                return window->GetSocket()->GetState() == ConnectionSocket::State::Offline;
            }));
            return;
        }
        // Connecting sends one request by itself. The tests count from it, which is why their
        // totals start at 1.
        ASSERT_TRUE(peer.WaitForMessages(1));
        ASSERT_EQ(peer.Received()[0].GetId(), NETMSG_AUTO_DATA_REQUEST);
    }

    // Reads the text the user sees, through the widget's object name, rather than the window's
    // members.
    QString Field(int id) const {
        return window->findChild<QLineEdit*>(QStringLiteral("edit%1").arg(id))->text();
    }
    QString WarningsLine() const {
        return window->findChild<QLabel*>(QStringLiteral("static1005"))->text();
    }
    // Sends 501 and waits for it, so everything sent before has arrived.
    void SyncWithMarker() {
        // Messages on one connection arrive in order, so an unwanted request sent earlier would
        // stand before this 501 in the peer's list. It works only while connected: offline, the
        // same command calls RetryNow and sends no 501.
        const std::size_t before = peer.Received().size();
        window->OnCommand(ID_GET_VALUES);
        ASSERT_TRUE(peer.WaitForMessages(before + 1));
        ASSERT_EQ(peer.Received().back().GetId(), NETMSG_MANUAL_DATA_REQUEST);
    }
    // Loads a fresh object from the store, so a test sees what was really saved and not the
    // window's own settings.
    static CAppSettings Stored() {
        CAppSettings settings;
        settings.LoadFromReg();
        return settings;
    }

    // Declared first, so it is set up before the other members and torn down after them.
    ostrel::test::TempEnv env;
    MessageBoxRecorder boxes;
    TestPeer peer;
    std::deque<Answer> answers;
    std::vector<std::string> titles;
    // Declared last and so destroyed first, while the queue and the title list used by its runner,
    // and the peer it talks to, still exist.
    std::unique_ptr<CPerolinDlg> window;
};

TEST_F(PerolinDlgTest, BeforeTheFirstReplyShowsZerosKeineAndNoWarnings) {
    window = std::make_unique<CPerolinDlg>();
    EXPECT_EQ(window->windowTitle(), "Perolin");
    EXPECT_FALSE(window->windowIcon().isNull());
    // These are the edits that hold numbers; 1002 holds the compass name and is checked
    // separately. A starting value of 0 shows as "0" and not as a missing value.
    for (int id : {1000, 1013, 1017, 1004, 1015, 1019, 1001, 1014, 1018, 1006, 1021, 1022, 1003,
                   1016, 1020, 1025, 1026}) {
        EXPECT_EQ(Field(id), "0") << "control " << id;
    }
    EXPECT_EQ(Field(1002), "keine");
    EXPECT_EQ(WarningsLine(), "No Warnings");
    const char* rows[] = {"Temperatur", "Luftdruck", "Luftfeuchtigkeit", "Niederschlag",
                          "Windstärke"};
    for (int row = 1; row <= 5; ++row) {
        EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("row%1").arg(row))->text(),
                  QString::fromUtf8(rows[row - 1]));
    }
    // Without a connection every command is harmless.
    EXPECT_EQ(window->GetSocket(), nullptr);
    window->OnCommand(ID_GET_VALUES);
    window->OnTimer(CPerolinDlg::kTriggerTimerId);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(PerolinDlgTest, ValuesAreShownAsReceived) {
    window = std::make_unique<CPerolinDlg>();
    // The record takes direction and fluctuation, then the current values (wind speed,
    // temperature, two more floats, precipitation), then the minima and the maxima in the same
    // order. The cases cover the edges: the smallest int is the missing marker for precipitation
    // while the largest is an ordinary value, and a NaN direction hides its fluctuation of 1,
    // while an infinite one shows "inf" and keeps 22.5.
    const std::pair<CMeasuredData, std::vector<std::pair<int, const char*>>> cases[] = {
        {CMeasuredData(-0.5f, 4, 0, 0, 0, 0, -7, 0, 0, 0, 0, std::numeric_limits<int>::min(), 0, 0,
                       0, 0, std::numeric_limits<int>::max()),
         {{1025, "-0.5"},
          {1002, "Im Westen nichts Neues!!"},
          {1026, "0"},
          {1006, "-7"},
          {1021, "\u2013"},  // the missing marker
          {1022, "2147483647"}}},
        {CMeasuredData(337.5f, 3, 3.4e38f, 1e-30f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
         {{1025, "337.5"}, {1002, "Süd"}, {1026, "67.5"}, {1003, "3.4e+38"}, {1000, "1e-30"}}},
        {CMeasuredData(std::numeric_limits<float>::quiet_NaN(), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, 0),
         {{1025, "\u2013"}, {1002, "\u2013"}, {1026, "\u2013"}}},
        {CMeasuredData(std::numeric_limits<float>::infinity(), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, 0),
         {{1025, "inf"}, {1002, "Im Westen nichts Neues!!"}, {1026, "22.5"}}},
    };
    for (const auto& [data, fields] : cases) {
        // Called directly, so no connection is needed. The window is reused, and each case
        // overwrites the one before.
        window->UpdateValues(data);
        for (const auto& [id, text] : fields) {
            EXPECT_EQ(Field(id).toStdString(), text) << "control " << id;
        }
    }
}

// Values the server has not got arrive as NaN and the precipitation marker
// in a value reply (1500) and show as "–", each field on its own; the next
// reply with values shows them again.
TEST_F(PerolinDlgTest, MissingValuesFromTheServerShowAsADash) {
    Start();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr std::int32_t kNoRain = kMissingPrecipitation;
    const QString dash = QString::fromUtf8("\u2013");
    struct Case {
        const char* name;
        CMeasuredData data;
        std::vector<std::pair<int, QString>> fields;
    };
    // The second case mixes both kinds: the minimum temperature is known while the minimum wind
    // speed is not, and a maximum precipitation of 0 must show as "0" beside two dashes. Following
    // the first case, it also shows that dashes give way to values again.
    const Case cases[] = {
        {"everything missing",
         CMeasuredData(kNaN, 2, kNaN, kNaN, kNaN, kNaN, kNoRain, kNaN, kNaN, kNaN, kNaN, kNoRain,
                       kNaN, kNaN, kNaN, kNaN, kNoRain),
         {{1000, dash},
          {1013, dash},
          {1017, dash},
          {1004, dash},
          {1015, dash},
          {1019, dash},
          {1001, dash},
          {1014, dash},
          {1018, dash},
          {1006, dash},
          {1021, dash},
          {1022, dash},
          {1003, dash},
          {1016, dash},
          {1020, dash},
          {1025, dash},
          {1002, dash},
          {1026, dash}}},
        {"wind and temperature measured, the rest missing; a minimum without values",
         CMeasuredData(90, 2, 12.5f, -3, kNaN, kNaN, kNoRain, kNaN, -4.25f, kNaN, kNaN, kNoRain,
                       30.5f, 1.5f, kNaN, kNaN, 0),
         {{1000, "-3"},
          {1013, "-4.25"},
          {1017, "1.5"},
          {1004, dash},
          {1015, dash},
          {1019, dash},
          {1001, dash},
          {1014, dash},
          {1018, dash},
          {1006, dash},
          {1021, dash},
          {1022, "0"},
          {1003, "12.5"},
          {1016, dash},
          {1020, "30.5"},
          {1025, "90"},
          {1002, "Westen"},
          {1026, "45"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNetMessage reply(NETMSG_DATA);
        reply.SetMeasuredData(c.data);
        // A warning first, which the values' reply clears: it has arrived then.
        peer.Send(NETMSG_STORM_WARNING);
        // Without this wait the next one would prove nothing, since the line already reads "No
        // Warnings" before the reply is handled.
        ASSERT_TRUE(WaitUntil([this] { return WarningsLine() != "No Warnings"; }));
        peer.Send(reply);
        ASSERT_TRUE(WaitUntil([this] { return WarningsLine() == "No Warnings"; }));
        for (const auto& [id, text] : c.fields) EXPECT_EQ(Field(id), text) << "control " << id;
    }
}

TEST_F(PerolinDlgTest, MenuHoldsEveryItemWithItsCommand) {
    window = std::make_unique<CPerolinDlg>();
    std::vector<std::string> items;
    // A std::function, because the lambda calls itself for submenus and an auto variable cannot be
    // used in its own initializer.
    std::function<void(QMenu*, const std::string&)> walk = [&](QMenu* menu,
                                                               const std::string& path) {
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                items.push_back(path + "---");
            } else if (action->menu() != nullptr) {
                // A submenu adds its title to the path and has no entry of its own, so the storm
                // warning is listed as "&Steuerung/&Warnung/&Sturmwarnung=142".
                walk(action->menu(), path + action->text().toStdString() + "/");
            } else {
                items.push_back(path + action->text().toStdString() + "=" +
                                std::to_string(action->data().toInt()));
                // Tests look actions up by object name, so the name has to agree with the id
                // stored as data.
                EXPECT_EQ(action->objectName().toStdString(),
                          "command" + std::to_string(action->data().toInt()));
            }
        }
    };
    // BuildMenu puts only menus on the bar, so each top action has a menu to walk.
    for (QAction* top : window->MenuBar().actions()) {
        walk(top->menu(), top->text().toStdString() + "/");
    }
    const std::vector<std::string> expected = {
        "&Datei/---",
        "&Datei/Be&enden=130",
        "&Optionen/&Netzwerk=131",
        "&Optionen/&Trigger=132",
        "&Optionen/&Zertifikat vergessen…=148",
        "&Steuerung/Werte &abrufen=133",
        "&Steuerung/&Protokoll ansehn=134",
        "&Steuerung/&Verlauf...=147",
        "&Steuerung/&Warnung/Warnung &löschen=146",
        "&Steuerung/&Warnung/---",
        "&Steuerung/&Warnung/&Glatteiswarnung=141",
        "&Steuerung/&Warnung/&Sturmwarnung=142",
        "&Steuerung/---",
        "&Steuerung/Pass&wort ändern=144",
        "&Hilfe/&Info=129",
    };
    // Compares the order, the separators and the shortcut marks along with the ids.
    EXPECT_EQ(items, expected);
}

TEST_F(PerolinDlgTest, MenuActionsSendTheirRequests) {
    Start();
    const std::pair<const char*, std::int16_t> commands[] = {
        {"command133", NETMSG_MANUAL_DATA_REQUEST},
        {"command134", NETMSG_WARNINGS_PROTOCOL_REQUEST},
        {"command141", NETMSG_BLACK_ICE_WARNING_REQUEST},
        {"command142", NETMSG_STORM_WARNING_REQUEST},
        {"command144", NETMSG_PASSWORD_CHANGE_REQUEST},
    };
    // Counts the automatic request that Start has already waited for.
    std::size_t expectedCount = 1;
    for (const auto& [name, id] : commands) {
        // Queued for each command, although the value request opens no login; its unused answer is
        // removed below.
        answers.push_back([](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Login");
            dialog.findChild<QLineEdit*>(QStringLiteral("edit1006"))->setText("anna");
            dialog.findChild<QLineEdit*>(QStringLiteral("edit1007"))->setText("pw");
            dialog.accept();
            return dialog.result();
        });
        // Triggers the action itself, so the path from the menu through the signal to OnCommand is
        // covered too.
        window->findChild<QAction*>(QString::fromLatin1(name))->trigger();
        ASSERT_TRUE(peer.WaitForMessages(++expectedCount)) << name;
        const CNetMessage& request = peer.Received().back();
        EXPECT_EQ(request.GetId(), id) << name;
        if (id == NETMSG_MANUAL_DATA_REQUEST) {
            // A value request must go out without login data, even if the window already held
            // some.
            EXPECT_EQ(request.GetLoginData(), nullptr);
            // No dialog took the answer queued for this command, so it is dropped here and the
            // next command starts with an empty queue.
            answers.clear();
        } else {
            ASSERT_NE(request.GetLoginData(), nullptr) << name;
            EXPECT_EQ(*request.GetLoginData(), CUserLoginData("anna", "pw"));
        }
    }
    // The window keeps the login that was confirmed last.
    EXPECT_EQ(window->GetLoginData(), CUserLoginData("anna", "pw"));
}

TEST_F(PerolinDlgTest, TimerTicksSendAutomaticRequests) {
    Start();
    window->OnTimer(CPerolinDlg::kTriggerTimerId);
    // An id that is not the trigger timer's must send nothing.
    window->OnTimer(CPerolinDlg::kTriggerTimerId + 1);
    SyncWithMarker();
    // The first 500 comes from connecting, the second from the tick, and 501 is the marker. A
    // request caused by the other id would appear as a third 500 before it.
    EXPECT_EQ(peer.ReceivedIds(), (std::vector<std::int16_t>{500, 500, 501}));
}

TEST_F(PerolinDlgTest, TheRunningTimerRequestsValues) {
    // A trigger of 0 read from the registry asks once a minute; the running
    // timer is then shortened so that its ticks come quickly.
    Start(0);
    EXPECT_EQ(window->TriggerTimer().interval(), 60000);
    // Changes the interval only; the timeout signal still leads to OnTimer, so the real path is
    // tested without waiting a minute.
    window->TriggerTimer().start(10);
    // One request comes from connecting, so the other three must come from ticks.
    ASSERT_TRUE(peer.WaitForMessages(4));
    for (const CNetMessage& message : peer.Received()) {
        EXPECT_EQ(message.GetId(), NETMSG_AUTO_DATA_REQUEST);
    }
}

TEST_F(PerolinDlgTest, TimerPeriodIsTheTriggerInMinutes) {
    for (std::int32_t trigger : {1, 60}) {
        // In the second pass the peer still lists the first window's request, so Start returns
        // without proof of a new connection. The wait for the timer below supplies it.
        Start(trigger);
        // The peer takes one client; the second window's connect completes
        // all the same and starts the timer.
        ASSERT_TRUE(WaitUntil([this] { return window->TriggerTimer().isActive(); }));
        EXPECT_EQ(window->TriggerTimer().interval(), trigger * 60000);
        // Ends this window before the next pass stores another trigger and opens a new one.
        window.reset();
    }
    // The last two rows lie on either side of the int limit: one minute more than 35791 must be
    // capped and must not wrap to a negative period.
    const std::pair<std::int32_t, int> periods[] = {
        {1, 60000},
        {2, 120000},
        {60, 3600000},
        {0, 60000},
        {-1, 60000},
        {35791, 2147460000},
        {35792, std::numeric_limits<int>::max()},
    };
    for (const auto& [minutes, ms] : periods) {
        EXPECT_EQ(CPerolinDlg::TriggerPeriodMs(minutes), ms) << minutes;
    }
}

TEST_F(PerolinDlgTest, ConfirmedTriggerDialogSavesAndRestartsTheTimer) {
    Start(2, false);
    // Drops whatever was recorded during Start, so that the check further down sees only the boxes
    // of the trigger dialog.
    boxes.Clear();
    // The timer starts with a connection, and there has been none.
    EXPECT_FALSE(window->TriggerTimer().isActive());

    // Cancelling changes nothing.
    answers.push_back(Cancel);
    window->OnCommand(ID_SETTINGS_TRIGGER);
    EXPECT_FALSE(window->TriggerTimer().isActive());
    EXPECT_EQ(Stored().GetTrigger(), 2);

    // Confirming the value shown restarts the timer all the same, connected or not.
    answers.push_back([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Trigger-Einstellungen");
        // The field must show the stored trigger; clicking OK then confirms it unchanged.
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("edit1011"))->text(), "2");
        dialog.findChild<QPushButton*>(QStringLiteral("button1"))->click();
        return dialog.result();
    });
    window->OnCommand(ID_SETTINGS_TRIGGER);
    EXPECT_TRUE(window->TriggerTimer().isActive());
    EXPECT_EQ(window->TriggerTimer().interval(), 120000);

    // An invalid value keeps the dialog open; the corrected one is taken.
    answers.push_back([](QDialog& dialog) {
        auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("edit1011"));
        auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("button1"));
        // One above the allowed 60. The click produces a message box and no acceptance, and the
        // same dialog then takes 5.
        field->setText("61");
        ok->click();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        field->setText("5");
        ok->click();
        return dialog.result();
    });
    window->OnCommand(ID_SETTINGS_TRIGGER);
    // Exactly one box: the earlier confirmation and the corrected value must not add any.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please enter an integer between 1 and 60."});
    // 5 minutes are 5 * 60000 ms.
    EXPECT_EQ(window->TriggerTimer().interval(), 300000);
    // Checked in the window and in the store, because saving is a step of its own after the
    // setting is changed.
    EXPECT_EQ(window->GetSettings().GetTrigger(), 5);
    EXPECT_EQ(Stored().GetTrigger(), 5);
}

TEST_F(PerolinDlgTest, ConfirmedNetworkDialogSavesAndKeepsTheConnection) {
    Start();
    answers.push_back(Cancel);
    window->OnCommand(ID_SETTINGS_NETWORK);
    // The cancelled dialog must leave the stored port at the first peer's.
    EXPECT_EQ(Stored().GetPort(), peer.Port());

    // A second server on a port of its own, so that the tests below can tell which of the two the
    // window talks to.
    TestPeer second;
    answers.push_back([&second](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Netzwerkeinstellungen");
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("ip1010"))->text(), "127.0.0.1");
        dialog.findChild<QLineEdit*>(QStringLiteral("edit1009"))
            ->setText(QString::number(second.Port()));
        dialog.findChild<QPushButton*>(QStringLiteral("button1"))->click();
        return dialog.result();
    });
    window->OnCommand(ID_SETTINGS_NETWORK);
    EXPECT_EQ(Stored().GetPort(), second.Port());
    EXPECT_EQ(Stored().GetIpAdresse(), 0x7F000001u);
    // Saving the network settings must not disturb the trigger.
    EXPECT_EQ(Stored().GetTrigger(), 2);

    // The running connection stays with the first server...
    SyncWithMarker();
    EXPECT_FALSE(second.HasClient());
    EXPECT_TRUE(boxes.Boxes().empty());

    // ...and the next start connects to the new one.
    window.reset();
    // Nothing is stored by the test before this start, so the window can find the second peer only
    // through what the dialog saved.
    window = std::make_unique<CPerolinDlg>();
    window->OnInitDialog();
    ASSERT_TRUE(second.WaitForMessages(1));
    EXPECT_EQ(second.Received()[0].GetId(), NETMSG_AUTO_DATA_REQUEST);
}

TEST_F(PerolinDlgTest, ClearWarningIsLocal) {
    Start();
    window->ShowWarning(Storm);
    // Only the beginning is compared, because the time of the warning follows the bracket.
    EXPECT_TRUE(WarningsLine().startsWith("ACHTUNG!! Sturm-Warnung  ("));
    window->findChild<QAction*>(QStringLiteral("command146"))->trigger();
    EXPECT_EQ(WarningsLine(), "No Warnings");
    SyncWithMarker();
    // 500 comes from connecting and 501 is the marker; a message sent for clearing would stand
    // between them.
    EXPECT_EQ(peer.ReceivedIds(), (std::vector<std::int16_t>{500, 501}));
}

TEST_F(PerolinDlgTest, AboutBoxFromTheMenuAndTheSystemCommand) {
    window = std::make_unique<CPerolinDlg>();
    std::vector<std::string> names;
    // This window was made without Start and so has no runner; exec() would wait for a user. This
    // runner also reads the name label before it closes the box.
    window->SetModalRunner([&](QDialog& dialog) {
        titles.push_back(dialog.windowTitle().toStdString());
        names.push_back(dialog.findChild<QLabel*>(QStringLiteral("name"))->text().toStdString());
        dialog.findChild<QPushButton*>(QStringLiteral("button1"))->click();
        return dialog.result();
    });
    window->findChild<QAction*>(QStringLiteral("command129"))->trigger();
    window->OnSysCommand(IDM_ABOUTBOX);
    // The low four bits must be ignored: 16 | 15 is 31, and 31 & 0xFFF0 is 16 again.
    window->OnSysCommand(IDM_ABOUTBOX | 0x0F);
    window->OnSysCommand(0xF060);  // close: default handling, no About box
    // One box from the menu and two from the system command; the close command adds none.
    EXPECT_EQ(titles, std::vector<std::string>(3, "Info über Perolin"));
    EXPECT_EQ(names, std::vector<std::string>(3, "Perolin"));
}

TEST_F(PerolinDlgTest, EndingTheWindowClosesTheConnectionFirst) {
    enum Way { Exit, Enter, Escape, Close };
    // Pairs each way of ending with the result it must leave: leaving by menu or Enter accepts,
    // while Escape and closing the window reject.
    const std::pair<Way, int> ways[] = {{Exit, QDialog::Accepted},
                                        {Enter, QDialog::Accepted},
                                        {Escape, QDialog::Rejected},
                                        {Close, QDialog::Rejected}};
    for (const auto& [way, result] : ways) {
        // Each way gets a server and a window of its own. The server is declared first and
        // therefore outlives the dialog.
        TestPeer server;
        StoreSettings(server.Port());
        CPerolinDlg dialog;
        dialog.OnInitDialog();
        ASSERT_TRUE(server.WaitForMessages(1));
        // QDialog turns closing into a rejection only while it is visible, and the visibility
        // check below would mean nothing for a window that was never shown.
        dialog.show();
        switch (way) {
            case Exit:
                dialog.findChild<QAction*>(QStringLiteral("command130"))->trigger();
                break;
            case Enter:
                // Sent without modifiers, so keyPressEvent handles it and accepts.
                QTest::keyClick(&dialog, Qt::Key_Return);
                break;
            case Escape:
                QTest::keyClick(&dialog, Qt::Key_Escape);
                break;
            case Close:
                // Reaches done() through the close event and reject().
                dialog.close();
                break;
        }
        EXPECT_FALSE(dialog.isVisible()) << way;
        EXPECT_EQ(dialog.result(), result) << way;
        // The socket object outlives the end of the dialog, so its state can still be read here.
        EXPECT_FALSE(dialog.GetSocket()->IsOpen()) << way;
        EXPECT_EQ(dialog.GetSocket()->GetState(), ConnectionSocket::State::Unconnected) << way;
        // The peer learns of the end over the network and so a little later, which is why this
        // check waits while the others do not.
        EXPECT_TRUE(WaitUntil([&server] { return server.ClientClosed(); })) << way;
    }
}

}  // namespace
}  // namespace ostrel::client
