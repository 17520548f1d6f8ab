// The client's connection against a peer server on loopback: what the window
// shows and which box appears for every reply, what the client sends, and how
// it behaves when the connection cannot be made, breaks or carries garbage.
#include "client/connection_socket.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>
#include <deque>
#include <memory>
#include <string>

#include "client/change_passwd_dlg.h"
#include "client/client_test_support.h"
#include "client/perolin_dlg.h"
#include "client/user_login_dlg.h"
#include "client/warnings_protocol_dlg.h"
#include "common/cp1252.h"
#include "platform/message_box.h"
#include "tests/support/temp_env.h"

namespace ostrel::client {
namespace {

using test::StoreSettings;
using test::TestPeer;
using test::WaitUntil;
using Answer = std::function<int(QDialog&)>;

constexpr const char* kUnexpected = "Ein unerwarteter Fehler ist aufgetreten!";
// Reconnecting is tested in reconnect_test.cpp; here no retry comes while a test runs.
const ReconnectBackoff kNoRetry(600000, 600000);

// Title, icon and buttons are part of the expected request, so comparing against a whole
// MessageBoxRequest checks them along with the text.
MessageBoxRequest ErrorBox(const std::string& text) {
    return {text, "Perolin", MbIcon::Error, MbButtons::Ok};
}

// Returns a script for the modal runner, which plays the user: it fills in both fields and presses
// OK. The texts are captured by value because the script runs later, when the dialog opens, and
// the arguments of this call may be gone by then.
Answer Login(const QString& user, const QString& password) {
    return [=](QDialog& dialog) {
        EXPECT_NE(qobject_cast<CUserLoginDlg*>(&dialog), nullptr);
        dialog.findChild<QLineEdit*>(QStringLiteral("edit1006"))->setText(user);
        dialog.findChild<QLineEdit*>(QStringLiteral("edit1007"))->setText(password);
        dialog.findChild<QPushButton*>(QStringLiteral("button1"))->click();
        // The runner hands this back in place of the result of exec(), so the window sees the same
        // outcome as with a real user. If the click was refused, the result is not Accepted.
        return dialog.result();
    };
}

// The counterpart of Login() for the dialog that a 1513 opens. Both entries are parameters, so a
// test can also give a repeat that differs from the password.
Answer NewPassword(const QString& password, const QString& repeat) {
    return [=](QDialog& dialog) {
        EXPECT_NE(qobject_cast<CChangePasswdDlg*>(&dialog), nullptr);
        dialog.findChild<QLineEdit*>(QStringLiteral("edit1021"))->setText(password);
        dialog.findChild<QLineEdit*>(QStringLiteral("edit1022"))->setText(repeat);
        dialog.findChild<QPushButton*>(QStringLiteral("button1024"))->click();
        return dialog.result();
    };
}

// The raw bytes of a message that has an id and no content. Tests join several of these to put
// more than one message into a single write.
std::string Encoded(std::int16_t id) {
    CNetMessage message(id);
    return EncodeNetMessage(message);
}

// Has the signature of an Answer, so it can be queued as it stands; the runner also falls back on
// it when a dialog opens without a script.
int Cancel(QDialog& dialog) {
    dialog.reject();
    return dialog.result();
}

// All seventeen arguments differ, so two fields swapped on the wire or in the window show up as a
// wrong text. The fractions are multiples of 0.25, which a float holds exactly; the window can
// therefore be compared with texts such as "1013.25" without rounding.
CMeasuredData SampleData() {
    return CMeasuredData(90.0f, 2, 12.5f, 22.5f, 1013.25f, 45.0f, 3, 1.5f, -4.25f, 990.5f, 30.0f,
                         -1, 30.5f, 31.0f, 1030.75f, 99.5f, 12);
}

class ConnectionSocketTest : public ::testing::Test {
protected:
    // The settings must be stored before a window is started, since they tell it the port of the
    // peer. A test that wants another port stores its own settings over these first.
    void SetUp() override {
        SetApplicationName("Perolin");
        StoreSettings(peer.Port());
    }

    // Opens the window and its connection; the peer gets the first 500.
    void Start() {
        window = std::make_unique<CPerolinDlg>();
        // Backoff and modal runner are set before OnInitDialog(), which starts the connection;
        // from then on a failure may schedule a retry and a reply may open a dialog.
        window->SetReconnectBackoff(kNoRetry);
        // Takes the place of the dialogs' own modal loop. Each dialog uses up one script from the
        // front of the queue, so a test must queue its scripts in the order in which the dialogs
        // will open, and before whatever opens them. The titles collected here show afterwards
        // which dialogs came.
        window->SetModalRunner([this](QDialog& dialog) {
            modalDialogs.push_back(dialog.windowTitle().toStdString());
            // A dialog nobody scripted fails the test but is still cancelled, so the run goes on
            // instead of waiting for a user.
            if (answers.empty()) {
                ADD_FAILURE() << "unexpected dialog " << dialog.windowTitle().toStdString();
                return Cancel(dialog);
            }
            // The script is taken out of the queue before it runs. It may process events, and a
            // further dialog opened by those must find the next script at the front, not this one
            // again.
            Answer answer = std::move(answers.front());
            answers.pop_front();
            return answer(dialog);
        });
        window->OnInitDialog();
        // These waits also make sure that the first request has arrived, so tests can count from
        // it: the next request is number 2, at index 1. An ASSERT returns from the function it
        // stands in, which is why this helper and the ones below that use it return void.
        ASSERT_TRUE(peer.WaitForClient());
        ASSERT_TRUE(peer.WaitForMessages(1));
        ASSERT_EQ(peer.Received()[0].GetId(), NETMSG_AUTO_DATA_REQUEST);
    }

    // Reads what the user would see, not the stored value, so the formatting of the numbers is
    // tested as well.
    QString Field(int id) const {
        return window->findChild<QLineEdit*>(QStringLiteral("edit%1").arg(id))->text();
    }
    QString WarningsLine() const {
        return window->findChild<QLabel*>(QStringLiteral("static1005"))->text();
    }
    // Sends request 501 and waits for it: everything the client sent before
    // has then arrived too.
    void SyncWithMarker() {
        // The count is taken before the command goes out, so the wait asks for one message more
        // than had arrived by then. TCP keeps the order of the stream, so a request sent earlier
        // cannot turn up behind the 501.
        const std::size_t before = peer.Received().size();
        window->OnCommand(ID_GET_VALUES);
        ASSERT_TRUE(peer.WaitForMessages(before + 1));
        ASSERT_EQ(peer.Received().back().GetId(), NETMSG_MANUAL_DATA_REQUEST);
    }
    // Lets the window handle what the peer sent so far (the peer sends a
    // 1501 after it; its box marks the end).
    void WaitForBoxMarker() {
        peer.Send(NETMSG_DATA_ERROR);
        ASSERT_TRUE(WaitUntil([this] {
            const auto texts = boxes.Texts();
            return !texts.empty() && texts.back() == "Fehler bei der Messwertabfrage!!";
        }));
    }

    // The order of the members matters, because they are destroyed in reverse: the window goes
    // first, while the peer it is connected to, the scripts and title list its runner uses, the
    // box recorder and the environment still exist.
    ostrel::test::TempEnv env;
    MessageBoxRecorder boxes;
    TestPeer peer;
    std::deque<Answer> answers;
    std::vector<std::string> modalDialogs;
    std::unique_ptr<CPerolinDlg> window;
};

TEST_F(ConnectionSocketTest, StartUpConnectsStartsTheTimerAndRequestsValues) {
    Start();
    EXPECT_EQ(window->GetSocket()->GetState(), ConnectionSocket::State::Connected);
    EXPECT_TRUE(window->TriggerTimer().isActive());
    // QTimer counts in milliseconds, so this is 120000 ms, or two minutes.
    EXPECT_EQ(window->TriggerTimer().interval(), 2 * 60000);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(ConnectionSocketTest, DataShowsEveryValueAndResetsAStormWarning) {
    Start();
    peer.Send(NETMSG_STORM_WARNING);
    // This wait is needed for the later one: the line reads "No Warnings" from the start, so only
    // after it has changed does seeing that text again prove that the data reset it.
    ASSERT_TRUE(WaitUntil([this] { return WarningsLine() != "No Warnings"; }));
    // The time depends on the clock, so only its form is checked: dd.mm.yyyy hh:mm:ss in
    // parentheses, after two spaces.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^ACHTUNG!! Sturm-Warnung  \\(\\d\\d\\.\\d\\d\\.\\d{4} "
                                          "\\d\\d:\\d\\d:\\d\\d\\)$"))
            .match(WarningsLine())
            .hasMatch())
        << WarningsLine().toStdString();

    CNetMessage data(NETMSG_DATA);
    data.SetMeasuredData(SampleData());
    peer.Send(data);
    ASSERT_TRUE(WaitUntil([this] { return WarningsLine() == "No Warnings"; }));
    // Pairs each control with its text for SampleData(). Whole numbers appear without decimals, so
    // 31.0f reads "31", and the sign is kept, as in "-4.25". The name "Westen" in 1002 is worked
    // out by the window, not sent as text.
    const std::pair<int, const char*> expected[] = {
        {1000, "22.5"},    {1013, "-4.25"},  {1017, "31"},   {1004, "1013.25"}, {1015, "990.5"},
        {1019, "1030.75"}, {1001, "45"},     {1014, "30"},   {1018, "99.5"},    {1006, "3"},
        {1021, "-1"},      {1022, "12"},     {1003, "12.5"}, {1016, "1.5"},     {1020, "30.5"},
        {1025, "90"},      {1002, "Westen"}, {1026, "45"},
    };
    for (const auto& [id, text] : expected) {
        EXPECT_EQ(Field(id).toStdString(), text) << "control " << id;
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(ConnectionSocketTest, BlackIceWarningShowsItsTextWithTheTime) {
    Start();
    peer.Send(NETMSG_BLACK_ICE_WARNING);
    ASSERT_TRUE(WaitUntil([this] { return WarningsLine() != "No Warnings"; }));
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^ACHTUNG!! Glatteis-Warnung  \\(\\d\\d\\.\\d\\d\\.\\d{4} "
                                   "\\d\\d:\\d\\d:\\d\\d\\)$"))
                    .match(WarningsLine())
                    .hasMatch())
        << WarningsLine().toStdString();
}

TEST_F(ConnectionSocketTest, NoDataZerosTheValuesAndKeepsDirectionAndFluctuation) {
    Start();
    CNetMessage data(NETMSG_DATA);
    data.SetMeasuredData(SampleData());
    peer.Send(data);
    // The values must be visible first; otherwise the zeros checked below could simply be those
    // the window started with.
    ASSERT_TRUE(WaitUntil([this] { return Field(1000) == "22.5"; }));

    peer.Send(NETMSG_NO_DATA);
    ASSERT_TRUE(WaitUntil([this] { return WarningsLine() == "No Data Available"; }));
    // These fifteen controls go to zero. The other three of the eighteen filled by a 1500 are
    // checked separately: 1002 changes to "Nix", while 1025 and 1026 keep the texts of the last
    // data.
    for (int id : {1000, 1013, 1017, 1004, 1015, 1019, 1001, 1014, 1018, 1006, 1021, 1022, 1003,
                   1016, 1020}) {
        EXPECT_EQ(Field(id), "0") << "control " << id;
    }
    EXPECT_EQ(Field(1002), "Nix");
    EXPECT_EQ(Field(1025), "90");
    EXPECT_EQ(Field(1026), "45");
}

TEST_F(ConnectionSocketTest, EveryReplyWithABoxShowsItsTextAndIcon) {
    Start();
    const std::pair<std::int16_t, MessageBoxRequest> cases[] = {
        {NETMSG_DATA_ERROR, ErrorBox("Fehler bei der Messwertabfrage!!")},
        {NETMSG_WARNINGS_PROTOCOL_DENIED, ErrorBox("Ungültige Protokoll-Anfrage!!")},
        {NETMSG_STORM_WARNING_DENIED, ErrorBox("Sturm-Warnung konnte nicht ausgelöst werden!!\n"
                                               "Die entsprechenden Rechte fehlen!!")},
        {NETMSG_BLACK_ICE_WARNING_DENIED,
         ErrorBox("Glatteis-Warnung konnte nicht ausgelöst werden!!\n"
                  "Die entsprechenden Rechte fehlen!!")},
        {NETMSG_PASSWORD_CHANGED,
         {"Remote-Passwortänderung erfolgreich durchgeführt!!", "Perolin", MbIcon::Information,
          MbButtons::Ok}},
        {NETMSG_PASSWORD_CHANGE_FAILED, ErrorBox("Remote-Passwortänderung ist fehlgeschlagen!!")},
        {NETMSG_PASSWORD_CHANGE_DENIED,
         ErrorBox("Request zur Remote-Passwortänderung ist fehlgeschlagen!!")},
    };
    for (const auto& [id, box] : cases) {
        // Clearing before each message ties the box to the id just sent and lets the comparison
        // demand exactly one box per reply.
        boxes.Clear();
        peer.Send(id);
        ASSERT_TRUE(WaitUntil([this] { return !boxes.Boxes().empty(); })) << id;
        EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{box}) << id;
    }
    // None of the seven replies may touch the warnings line, not even the two that refuse a
    // warning.
    EXPECT_EQ(WarningsLine(), "No Warnings");
}

// Ids among the server's replies that the client does not handle.
TEST_F(ConnectionSocketTest, UnknownIdsShowTheirNumberAndKeepTheConnection) {
    Start();
    for (std::int16_t id : {1509, 1508, 1510}) {
        boxes.Clear();
        peer.Send(id);
        ASSERT_TRUE(WaitUntil([this] { return !boxes.Boxes().empty(); })) << id;
        EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{ErrorBox(
                                     "Unknown Net-Message (Net-ID: " + std::to_string(id) + ")")});
    }
    // The state alone would not show that the link still works, so a request is sent through it
    // and must reach the peer.
    SyncWithMarker();
    EXPECT_EQ(window->GetSocket()->GetState(), ConnectionSocket::State::Connected);
}

// An id that no server sends (a request, or no message at all) breaks the
// connection like any stream that cannot be decoded.
TEST_F(ConnectionSocketTest, AnIdNoServerSendsBreaksTheConnection) {
    Start();
    // The 500 is a known id, but only clients send it. Unlike the ids of the test above, which
    // decode and are merely reported by number, it ends the connection.
    peer.Send(NETMSG_AUTO_DATA_REQUEST);
    ASSERT_TRUE(WaitUntil([this] { return !boxes.Boxes().empty(); }));
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{ErrorBox(kUnexpected)});
    EXPECT_EQ(window->GetSocket()->GetState(), ConnectionSocket::State::Offline);
}

TEST_F(ConnectionSocketTest, WarningsProtocolIsShownInReceivedOrder) {
    Start();
    // The codes cover each text of the last column: 1 gives "Achtung Glatteis!!", 2 gives "Achtung
    // Sturm!!", and 5 stands for a code the client has no text for.
    const std::vector<CWarnungData> log = {{"01.02.2004  10:20:30", 1, "AutoWarning"},
                                           {"02.02.2004  11:00:00", 2, "anna"},
                                           {"03.02.2004  12:00:00", 5, "bob"}};
    std::vector<std::vector<std::string>> rows;
    // The rows have to be copied out here, while the dialog exists. The runner returns only after
    // this script has finished, so they are complete once the wait below sees the title.
    answers.push_back([&rows](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Warnungs-Protokoll");
        rows = test::TableRows(*dialog.findChild<QTableView*>(QStringLiteral("list1012")));
        dialog.accept();
        return dialog.result();
    });
    CNetMessage protocol(NETMSG_WARNINGS_PROTOCOL);
    protocol.AddWarnings(log);
    peer.Send(protocol);
    ASSERT_TRUE(WaitUntil([this] { return !modalDialogs.empty(); }));
    const std::vector<std::vector<std::string>> expected = {
        {"", "01.02.2004  10:20:30", "AutoWarning", "Achtung Glatteis!!"},
        {"", "02.02.2004  11:00:00", "anna", "Achtung Sturm!!"},
        {"", "03.02.2004  12:00:00", "bob", "Unbekannte Warnung"}};
    EXPECT_EQ(rows, expected);
}

TEST_F(ConnectionSocketTest, ACutLogSaysSoInTheCaptionOfTheFollowingDialogOnly) {
    Start();
    std::vector<std::pair<std::string, std::size_t>> shown;  // caption, rows
    const auto look = [&shown](QDialog& dialog) {
        auto* table = dialog.findChild<QTableView*>(QStringLiteral("list1012"));
        shown.emplace_back(dialog.windowTitle().toStdString(), test::TableRows(*table).size());
        dialog.accept();
        return dialog.result();
    };
    // One script for each of the two 1502 messages. Both use the same check, so the captions can
    // be compared as a list.
    answers = {look, look};
    CNetMessage cut(NETMSG_WARNINGS_PROTOCOL_CUT);
    // 70000 does not fit into 16 bits: a total cut down to that size would appear in the caption
    // as 70000 - 65536 = 4464.
    cut.SetWarningsCut({2, 70000});
    peer.Send(cut);
    CNetMessage protocol(NETMSG_WARNINGS_PROTOCOL);
    protocol.AddWarnings({{"01.02.2004  10:20:30", 1, "AutoWarning"}, {"x", 2, "anna"}});
    peer.Send(protocol);
    // The same log again, this time without a 1521 before it. The first dialog has used up the
    // counts, so this caption must be the plain one.
    peer.Send(protocol);
    ASSERT_TRUE(WaitUntil([&] { return shown.size() == 2; }));
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"Warnungs-Protokoll (gekürzt: die neuesten 2 von 70000 Einträgen)", 2},
        {"Warnungs-Protokoll", 2}};
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(window->GetSocket()->GetState(), ConnectionSocket::State::Connected);
}

TEST_F(ConnectionSocketTest, MessagesArrivingWhileADialogIsOpenAreHandledThere) {
    Start();
    bool boxSeenInDialog = false;
    // The script sends a 1501 and processes events before it closes the dialog, so the client
    // receives while it is still handling the 1502. The box has to come during that nested wait,
    // not after the dialog has closed.
    answers.push_back([&](QDialog& dialog) {
        peer.Send(NETMSG_DATA_ERROR);
        boxSeenInDialog = WaitUntil([this] { return !boxes.Boxes().empty(); });
        dialog.accept();
        return dialog.result();
    });
    peer.Send(NETMSG_WARNINGS_PROTOCOL);
    ASSERT_TRUE(WaitUntil([this] { return !modalDialogs.empty(); }));
    EXPECT_TRUE(boxSeenInDialog);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Fehler bei der Messwertabfrage!!"});
}

TEST_F(ConnectionSocketTest, CancelledPasswordDialogSendsNothing) {
    Start();
    // Queued before the command, because the login dialog opens and is answered inside
    // OnCommand().
    answers.push_back(Login("anna", "alt"));
    window->OnCommand(ID_CHANGE_PASSWORD);
    ASSERT_TRUE(peer.WaitForMessages(2));
    EXPECT_EQ(peer.Received()[1].GetId(), NETMSG_PASSWORD_CHANGE_REQUEST);
    EXPECT_EQ(*peer.Received()[1].GetLoginData(), CUserLoginData("anna", "alt"));

    answers.push_back(Cancel);
    peer.Send(NETMSG_PASSWORD_CHANGE_ALLOWED);
    ASSERT_TRUE(WaitUntil([this] { return modalDialogs.size() == 2; }));
    EXPECT_EQ(modalDialogs[1], "Passwort ändern...");
    // That something was not sent can only be shown by what comes next: the 501 directly follows
    // the password request, so the cancelled dialog sent no NETMSG_PASSWORD_CHANGE between them.
    SyncWithMarker();
    EXPECT_EQ(peer.ReceivedIds(),
              (std::vector<std::int16_t>{500, NETMSG_PASSWORD_CHANGE_REQUEST, 501}));
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(ConnectionSocketTest, PasswordChangeCarriesTheLoginOfThe507) {
    Start();
    answers.push_back(Login("anna", "alt"));
    window->OnCommand(ID_CHANGE_PASSWORD);
    ASSERT_TRUE(peer.WaitForMessages(2));

    answers.push_back(NewPassword("neu", "neu"));
    // The permission carries no login, so the client must have kept the one typed for the request;
    // the user is asked only for the new password.
    peer.Send(NETMSG_PASSWORD_CHANGE_ALLOWED);
    ASSERT_TRUE(peer.WaitForMessages(3));
    const CNetMessage& change = peer.Received()[2];
    EXPECT_EQ(change.GetId(), NETMSG_PASSWORD_CHANGE);
    EXPECT_EQ(*change.GetLoginData(), CUserLoginData("anna", "alt"));
    EXPECT_EQ(change.GetText(), "neu");
}

TEST_F(ConnectionSocketTest, PasswordChangeCarriesTheMostRecentLogin) {
    Start();
    answers.push_back(Login("anna", "alt"));
    window->OnCommand(ID_CHANGE_PASSWORD);
    // A login typed for another command replaces the one remembered from the password request. The
    // permission that arrives afterwards is thus answered for "bob", although "anna" asked for it.
    answers.push_back(Login("bob", "geheim"));
    window->OnCommand(ID_STORM_WARNING);
    ASSERT_TRUE(peer.WaitForMessages(3));
    EXPECT_EQ(peer.Received()[2].GetId(), NETMSG_STORM_WARNING_REQUEST);

    // The Ä checks that a character outside ASCII comes out of the encoding unchanged.
    answers.push_back(NewPassword("Neu Ä", "Neu Ä"));
    peer.Send(NETMSG_PASSWORD_CHANGE_ALLOWED);
    ASSERT_TRUE(peer.WaitForMessages(4));
    const CNetMessage& change = peer.Received()[3];
    EXPECT_EQ(change.GetId(), NETMSG_PASSWORD_CHANGE);
    EXPECT_EQ(*change.GetLoginData(), CUserLoginData("bob", "geheim"));
    EXPECT_EQ(change.GetText(), "Neu Ä");
}

TEST_F(ConnectionSocketTest, NoServerGivesOneBoxAndNoRequests) {
    // Replaces the port stored by SetUp() with one where nobody listens, so the connect is
    // refused.
    StoreSettings(test::UnusedPort());
    window = std::make_unique<CPerolinDlg>();
    window->SetReconnectBackoff(kNoRetry);
    window->OnInitDialog();
    ASSERT_TRUE(WaitUntil(
        [this] { return window->GetSocket()->GetState() == ConnectionSocket::State::Offline; }));
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{
                                 ErrorBox("Netzwerkverbindung kann nicht aufgebaut werden")});
    EXPECT_FALSE(window->TriggerTimer().isActive());

    // The timer is not running while offline, so its handler is called by hand. The request it
    // would send must be dropped without a second box.
    window->OnTimer(CPerolinDlg::kTriggerTimerId);
    QTest::qWait(50);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(window->GetSocket()->SentCount(), 0);
    EXPECT_FALSE(peer.HasClient());
}

TEST_F(ConnectionSocketTest, NoSocketToBeHadGivesBothBoxes) {
    // Let the process open no further descriptor while the connect starts.
    const int lowestFree = dup(0);
    // dup() returns the lowest free descriptor number, so every number below it is in use. The
    // limit is one above the highest number allowed: if dup() gave 12, a limit of 12 permits 0 to
    // 11, all taken, and the next socket cannot be created.
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    ConnectionSocket socket;
    socket.SetBackoff(kNoRetry);
    socket.Open(0x7F000001u, peer.Port());
    // Restored before anything else runs, since the limit holds for the whole process and not just
    // for this socket.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    ASSERT_TRUE(WaitUntil([&] { return socket.GetState() == ConnectionSocket::State::Offline; }));
    EXPECT_EQ(boxes.Boxes(), (std::vector<MessageBoxRequest>{
                                 ErrorBox("Socket kann nicht erzeugt werden"),
                                 ErrorBox("Netzwerkverbindung kann nicht aufgebaut werden")}));
    CNetMessage request(NETMSG_MANUAL_DATA_REQUEST);
    EXPECT_FALSE(socket.SendMessage(request));
    EXPECT_EQ(socket.SentCount(), 0);
    EXPECT_EQ(boxes.Boxes().size(), 2u);
}

TEST_F(ConnectionSocketTest, InitCommunicationWithoutAConnectionGoesOffline) {
    ConnectionSocket socket;
    socket.InitCommunication();
    // No events are processed before these checks, so box and state must both be in place when
    // InitCommunication() returns.
    EXPECT_EQ(boxes.Boxes(),
              std::vector<MessageBoxRequest>{ErrorBox("Ein unerwarteter Fehler ist aufgetreten!")});
    EXPECT_EQ(socket.GetState(), ConnectionSocket::State::Offline);
    CNetMessage request(NETMSG_AUTO_DATA_REQUEST);
    EXPECT_FALSE(socket.SendMessage(request));
    EXPECT_EQ(socket.SentCount(), 0);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(ConnectionSocketTest, CancelledLoginSendsNothingAndEmptyLoginSendsEmptyTexts) {
    Start();
    const std::pair<int, std::int16_t> commands[] = {
        {ID_SHOW_PROTOCOL, NETMSG_WARNINGS_PROTOCOL_REQUEST},
        {ID_BLACK_ICE_WARNING, NETMSG_BLACK_ICE_WARNING_REQUEST},
        {ID_STORM_WARNING, NETMSG_STORM_WARNING_REQUEST},
        {ID_CHANGE_PASSWORD, NETMSG_PASSWORD_CHANGE_REQUEST},
    };
    std::vector<std::int16_t> expected{NETMSG_AUTO_DATA_REQUEST};
    // Each command runs twice, first cancelled and then confirmed with empty fields. Only the
    // second run adds an id to the expected list, so four commands give eight dialogs but four
    // requests.
    for (const auto& [command, id] : commands) {
        answers.push_back(Cancel);
        window->OnCommand(command);
        answers.push_back(Login("", ""));
        window->OnCommand(command);
        expected.push_back(id);
    }
    SyncWithMarker();
    expected.push_back(NETMSG_MANUAL_DATA_REQUEST);
    EXPECT_EQ(peer.ReceivedIds(), expected);
    // Skips the first and the last message, which carry no login: of the six received, indexes 1
    // to 4 are checked. Writing i + 1 < size() avoids subtracting from an unsigned size.
    for (std::size_t i = 1; i + 1 < peer.Received().size(); ++i) {
        ASSERT_NE(peer.Received()[i].GetLoginData(), nullptr);
        EXPECT_EQ(*peer.Received()[i].GetLoginData(), CUserLoginData("", ""));
    }
    EXPECT_EQ(modalDialogs.size(), 8u);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(ConnectionSocketTest, ALoginTheWireCannotCarryIsRefusedAndSendsNothing) {
    Start();
    answers.push_back([this](QDialog& dialog) {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("edit1006"));
        auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("button1"));
        name->setText(QStringLiteral("Michał"));
        dialog.findChild<QLineEdit*>(QStringLiteral("edit1007"))->setText(QStringLiteral("pw"));
        ok->click();
        // The refusal is shown during the click itself and leaves the dialog open, so the same
        // dialog can be corrected and confirmed below.
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{NonCp1252RefusalText("ł")});
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        name->setText(QStringLiteral("Michèl"));  // è is Windows-1252
        ok->click();
        return dialog.result();
    });
    window->OnCommand(ID_STORM_WARNING);
    SyncWithMarker();
    // Two clicks on OK gave a single 503: the refused one sent nothing.
    EXPECT_EQ(peer.ReceivedIds(), (std::vector<std::int16_t>{500, 503, 501}));
    EXPECT_EQ(*peer.Received()[1].GetLoginData(), CUserLoginData("Michèl", "pw"));
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(ConnectionSocketTest, MessagesSplitIntoSingleBytesAreHandledOnceEach) {
    Start();
    int protocols = 0;
    answers.push_back([&protocols](QDialog& dialog) {
        ++protocols;
        dialog.accept();
        return dialog.result();
    });
    CNetMessage protocol(NETMSG_WARNINGS_PROTOCOL);
    protocol.AddWarnings({{"01.02.2004  10:20:30", 1, "AutoWarning"}});
    CNetMessage data(NETMSG_DATA);
    data.SetMeasuredData(SampleData());
    CNetMessage error(NETMSG_DATA_ERROR);
    // The 1501 comes last because its box then marks the point where all three messages have been
    // handled.
    const std::string bytes =
        EncodeNetMessage(protocol) + EncodeNetMessage(data) + EncodeNetMessage(error);
    for (char byte : bytes) {
        peer.SendBytes(std::string(1, byte));
        // Lets the client's event loop run between the bytes, so that it gets to read incomplete
        // messages and has to keep them until the rest arrives.
        QTest::qWait(1);
    }
    ASSERT_TRUE(WaitUntil([this] { return !boxes.Boxes().empty(); }));
    // Leaves time for a message that is wrongly handled twice to show itself by another box or
    // dialog.
    QTest::qWait(50);
    EXPECT_EQ(protocols, 1);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Fehler bei der Messwertabfrage!!"});
    EXPECT_EQ(Field(1004), "1013.25");
    EXPECT_EQ(Field(1022), "12");
}

TEST_F(ConnectionSocketTest, SeveralMessagesInOneWriteAreHandledInOrder) {
    Start();
    const std::string bytes = Encoded(NETMSG_DATA_ERROR) + Encoded(1509) + Encoded(NETMSG_NO_DATA) +
                              Encoded(NETMSG_STORM_WARNING);
    peer.SendBytes(bytes);
    // The storm warning is last in the write and overwrites the "No Data Available" of the message
    // before it. In the reverse order the line would end with that text and this wait would fail.
    ASSERT_TRUE(WaitUntil([this] { return WarningsLine().startsWith("ACHTUNG!! Sturm"); }));
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Fehler bei der Messwertabfrage!!",
                                                       "Unknown Net-Message (Net-ID: 1509)"}));
    EXPECT_EQ(Field(1002), "Nix");
}

TEST_F(ConnectionSocketTest, UndecodableStreamBreaksTheConnectionAndTheWindowRunsOn) {
    Start();
    // A warnings log with far more entries than any server keeps.
    peer.SendBytes(std::string("\xDE\x05\xFF\xFF\xFF\x7F", 6));
    ASSERT_TRUE(WaitUntil([this] { return !boxes.Boxes().empty(); }));
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{ErrorBox(kUnexpected)});
    EXPECT_EQ(window->GetSocket()->GetState(), ConnectionSocket::State::Offline);
    EXPECT_EQ(window->windowTitle().toStdString(), CPerolinDlg::kOfflineTitle);

    // Later bytes are no longer read, later requests no longer sent.
    const int sent = window->GetSocket()->SentCount();
    peer.Send(NETMSG_DATA_ERROR);
    window->OnTimer(CPerolinDlg::kTriggerTimerId);
    QTest::qWait(100);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(window->GetSocket()->SentCount(), sent);
    // Clearing the warning needs no server, so it must still work in a window that is offline.
    window->OnCommand(ID_CLEAR_WARNING);
    EXPECT_EQ(WarningsLine(), "No Warnings");
}

// The length is passed along with the bytes because they contain zeros; a string built from the
// literal alone would end at the first one.
TEST_F(ConnectionSocketTest, AMessageCutOffByTheServerIsNeverHandled) {
    Start();
    // The id of a 1500 and half its values, then the server goes away.
    peer.SendBytes(std::string("\xDC\x05\x00\x00\xB4\x42", 6));
    peer.CloseClient();
    ASSERT_TRUE(WaitUntil(
        [this] { return window->GetSocket()->GetState() == ConnectionSocket::State::Offline; }));
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{ErrorBox(kUnexpected)});
    // "0" is what the control shows before any data came. Values are taken over only from a
    // complete message, so the part that did arrive must leave no trace.
    EXPECT_EQ(Field(1025), "0");
}

}  // namespace
}  // namespace ostrel::client
