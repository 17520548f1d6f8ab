#include "server/core/halvane_app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "common/trace.h"
#include "platform/database.h"
#include "platform/message_box.h"
#include "platform/qt_message_box.h"
#include "platform/registry.h"
#include "server/context/modal_runner.h"
#include "server/core/core_test_support.h"
#include "server/core/halvane_dlg.h"
#include "server/users/user_login_dlg.h"

namespace ostrel {
namespace {

using test::CoreFixture;
using test::Type;
using LogLines = std::vector<std::pair<std::string, int>>;

// A core whose settings (the fixture's SQLite files) are saved, so that the
// start-up's LoadFromReg finds them; the user table holds an administrator.
class HalvaneAppTest : public ::testing::Test {
protected:
    HalvaneAppTest() : f(false) {
        SetApplicationName("Halvane");
        f.core.SaveToReg();
        f.AddUserThroughSavedSettings("Admin", "geheim", 1);
    }

    // The lines stored since the fixture's set-up.
    LogLines NewLines() {
        LogLines lines = f.LogLines();
        const auto added =
            std::find(lines.begin(), lines.end(),
                      std::make_pair(std::string("Neuer Benutzer hinzugefügt: Admin"), 0));
        lines.erase(lines.begin(), added + 1);
        return lines;
    }
    static LogLines WithoutTrace(const LogLines& lines) {
        LogLines events;
        for (const auto& line : lines) {
            if (line.second != 4) events.push_back(line);
        }
        return events;
    }

    CoreFixture f;
};

TEST_F(HalvaneAppTest, CancelledLoginEndsWithoutTheMainWindow) {
    std::vector<std::string> shown;
    ScopedModalRunner runner([&](QDialog& dialog) {
        shown.push_back(dialog.metaObject()->className());
        test::Click(dialog, "button2");
        return dialog.result();
    });
    CHalvaneApp app(f.core);
    EXPECT_EQ(app.RunServer(), 0);
    EXPECT_EQ(shown, std::vector<std::string>{"ostrel::CUserLoginDlg"});
    EXPECT_EQ(WithoutTrace(NewLines()), (LogLines{{"Login-Versuch wurde abgebrochen!", 0}}));
    // The databases are closed: nothing more is stored.
    f.core.Log("danach", 0);
    EXPECT_EQ(WithoutTrace(NewLines()), (LogLines{{"Login-Versuch wurde abgebrochen!", 0}}));
    EXPECT_EQ(f.core.GetLoginUserName(), "");
}

// The real boxes of the program (a modal QMessageBox) while it lives.
class RealBoxes {
public:
    RealBoxes() : m_handler(SetMessageBoxHandler({})), m_sink(SetDeferredBoxSink({})) {
        InstallQtMessageBoxHandler();
    }
    ~RealBoxes() {
        SetMessageBoxHandler(std::move(m_handler));
        SetDeferredBoxSink(std::move(m_sink));
    }
    RealBoxes(const RealBoxes&) = delete;
    RealBoxes& operator=(const RealBoxes&) = delete;

private:
    MessageBoxHandler m_handler;
    DeferredBoxSink m_sink;
};

// SIGTERM while a start-up box waits for a person (the first start's note
// about the settings): the box closes and the program ends in order, with
// no login.
TEST_F(HalvaneAppTest, SigtermDuringAStartUpBoxEndsBeforeTheLogin) {
    std::filesystem::remove(RegistryFilePath());
    MeasurementSettings settings = f.core.GetMeasurementSettings();
    settings.m_Interface = 0;  // the simulation: no box of its own
    f.core.SetMeasurementSettings(settings);
    RealBoxes realBoxes;
    std::vector<std::string> shown;
    ScopedModalRunner runner([&](QDialog& dialog) {
        shown.push_back(dialog.metaObject()->className());
        test::Click(dialog, "button2");
        return dialog.result();
    });
    std::string boxText;
    // The first turn of an event loop is the box's own.
    QTimer::singleShot(0, [&boxText] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            boxText = box->text().toStdString();
        kill(getpid(), SIGTERM);
    });
    // Were the signal swallowed, each box would wait for ever: they are
    // closed here after a while, and the test fails on it.
    bool boxStayed = false;
    QTimer unblock;
    QObject::connect(&unblock, &QTimer::timeout, [&boxStayed] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxStayed = true;
            box->done(QDialog::Accepted);
        }
    });
    unblock.start(5000);
    CHalvaneApp app(f.core);
    EXPECT_EQ(app.RunServer(), 0);
    EXPECT_EQ(boxText, " Die Standard-Konfigurationsdaten werden in die Registry abgelegt");
    EXPECT_FALSE(boxStayed);
    EXPECT_EQ(shown, std::vector<std::string>{});
    EXPECT_EQ(f.core.GetLoginUserName(), "");
}

TEST_F(HalvaneAppTest, LoginMainWindowAndEnd) {
    std::vector<std::string> shown;
    std::vector<std::string> windowLines;
    ScopedModalRunner runner([&](QDialog& dialog) {
        shown.push_back(dialog.metaObject()->className());
        if (auto* login = qobject_cast<CUserLoginDlg*>(&dialog)) {
            Type(*login, "edit1022", "Admin");
            Type(*login, "edit1023", "falsch");
            test::ClickAndWait(f.core, *login, "button1");
            Type(*login, "edit1023", "geheim");
            test::ClickAndWait(f.core, *login, "button1");
            return login->result();
        }
        auto* window = qobject_cast<CHalvaneDlg*>(&dialog);
        EXPECT_NE(window, nullptr);
        if (window == nullptr) return int(QDialog::Rejected);
        window->show();
        // The window is the log window now, and trace lines reach the log.
        EXPECT_EQ(f.core.GetLoginUserName(), "Admin");
        Trace("Spur", 4);
        QTreeWidget& list = window->GetLogList();
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            windowLines.push_back(list.topLevelItem(i)->text(2).toStdString());
        }
        window->findChild<QAction*>("action130")->trigger();
        return window->result();
    });
    CHalvaneApp app(f.core);
    EXPECT_EQ(app.RunServer(), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"ostrel::CUserLoginDlg", "ostrel::CHalvaneDlg"}));
    EXPECT_EQ(windowLines, (std::vector<std::string>{"Programm erfolgreich gestartet!", "Spur"}));
    // ("Option not supported!!" is the fixture's interface "Maske".)
    EXPECT_EQ(f.boxes.Texts(),
              (std::vector<std::string>{"Option not supported!!", "Login-Daten sind ungültig!!"}));
    const LogLines lines = NewLines();
    EXPECT_EQ(WithoutTrace(lines), (LogLines{{"Anmeldeversuch fehlgeschlagen: Admin", 2},
                                             {"Benutzer-Login erfolgreich: Admin", 0},
                                             {"Programm erfolgreich gestartet!", 0},
                                             {"Programmende", 0}}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::make_pair(std::string("Spur"), 4)),
              lines.end());
    // After the end: no sink, no window, no log database.
    Trace("nachher", 4);
    f.core.Log("danach", 0);
    EXPECT_EQ(NewLines(), lines);
}

TEST_F(HalvaneAppTest, UnopenableUserDatabaseIsReportedAndEndsTheProgram) {
    const std::string badUserDB =
        "DRIVER=NoSuchOstrelDriver;Database=" + f.env.Path("u.db") + ";UID=wetter;PWD={ge;heim};";
    f.core.SetDBConnectStrings(badUserDB, f.wertDB, f.logDB);
    f.core.SaveToReg();
    std::string driverError;
    std::string driverState;
    try {
        CDatabase probe;
        probe.OpenEx(badUserDB, 0);
    } catch (const CDBException& e) {
        driverError = e.m_strError;
        driverState = e.m_strStateNativeOrigin;
    }
    ASSERT_FALSE(driverError.empty());

    int shown = 0;
    ScopedModalRunner runner([&](QDialog&) {
        ++shown;
        return int(QDialog::Rejected);
    });
    CHalvaneApp app(f.core);
    EXPECT_EQ(app.RunServer(), 1);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(
        f.boxes.Boxes(),
        std::vector<MessageBoxRequest>(
            {{"Die Benutzer-Datenbank kann nicht geöffnet werden.\nDatenquelle: "
              "DRIVER=NoSuchOstrelDriver;Database=" +
                  f.env.Path("u.db") + ";UID=wetter;PWD=***;\n" + driverError + "\n" + driverState,
              "Halvane", MbIcon::Error, MbButtons::Ok}}));
    ASSERT_EQ(f.boxes.Texts().size(), 1u);
    EXPECT_EQ(f.boxes.Texts()[0].find("heim"), std::string::npos);
    // The log database was opened first and is closed again.
    f.core.Log("danach", 0);
    const LogLines lines = f.LogLines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), std::make_pair(std::string("danach"), 0)),
              lines.end());
}

}  // namespace
}  // namespace ostrel
