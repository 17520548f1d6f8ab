/*
 * Drives the dialog through its widgets, which are found by object name, and compares what the
 * getters return after OK or Abbrechen. Message boxes are recorded, so a refusal can be compared
 * with its expected text, caption, icon and buttons. The range test builds a new form for each
 * case, since a result or a taken value would carry over to the next one. The last test goes on
 * through the settings object and a reload.
 */
#include "server/settings/app_settings_dbs_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/message_box.h"
#include "server/settings/app_settings.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

class DBsDlgTest : public ::testing::Test {
protected:
    void SetUp() override { SetApplicationName("Halvane"); }
    QLineEdit* Edit(const char* name) { return dialog.findChild<QLineEdit*>(name); }
    void Click(const char* name) {
        QTest::mouseClick(dialog.findChild<QPushButton*>(name), Qt::LeftButton);
    }
    // Declared before the dialog, so it exists before the dialog is built and is destroyed after
    // it.
    MessageBoxRecorder boxes;
    CAppSettingsDBsDlg dialog;
};

TEST_F(DBsDlgTest, FormStartsEmpty) {
    EXPECT_EQ(dialog.windowTitle(), "Einstellungen");
    QStringList labels;
    for (auto* l : dialog.findChildren<QLabel*>()) labels << l->text();
    // Compared in order, so moving or adding a row breaks this test as well as renaming one.
    EXPECT_EQ(labels, (QStringList{"Benutzer-DB", "Messwert-DB", "Logdatei",
                                   "Log-Einträge behalten (Tage, 0 = alle)"}));
    EXPECT_EQ(dialog.findChild<QPushButton*>("button1")->text(), "OK");
    EXPECT_EQ(dialog.findChild<QPushButton*>("button2")->text(), "Abbrechen");
    for (const char* name : {"edit1018", "edit1019", "edit1020"}) {
        ASSERT_NE(Edit(name), nullptr) << name;
        EXPECT_EQ(Edit(name)->text(), "") << name;
    }
    EXPECT_EQ(dialog.GetDBConnectStrings(), (DBConnectStrings{"", "", ""}));
    ASSERT_NE(Edit("edit1025"), nullptr);
    EXPECT_EQ(Edit("edit1025")->text(), "0");
    EXPECT_EQ(dialog.GetLogKeepDays(), 0);
}

// The days to keep: 0 to 3650, checked before the strings are taken; a
// refusal keeps the dialog open with the focus on the field and takes nothing.
TEST_F(DBsDlgTest, DaysToKeepAreRangeChecked) {
    struct Case {
        const char* text;
        const char* message;  // nullptr: accepted
    };
    const char* const kRange = "Please enter an integer between 0 and 3650.";
    // Both ends of the range and the first number beyond each are covered. 99999999999 does not
    // fit into 32 bits and still gets the range text, while an empty field gets the shorter one.
    const Case cases[] = {
        {"0", nullptr},
        {"3650", nullptr},
        {"90", nullptr},
        {"3651", kRange},
        {"-1", kRange},
        {"99999999999", kRange},
        {"", "Please enter an integer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        boxes.Clear();
        CAppSettingsDBsDlg form;
        form.SetDBConnectStrings("a", "b", "c");
        form.SetLogKeepDays(90);
        form.show();
        form.activateWindow();
        // QApplication::focusWidget() needs an active window, so the focus check below depends on
        // this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        auto* days = form.findChild<QLineEdit*>("edit1025");
        EXPECT_EQ(days->text(), "90");
        // Changes a string too, so each case shows whether the strings go along with the days: 90
        // gives neu, b, c, while 3651 must leave a, b, c.
        form.findChild<QLineEdit*>("edit1018")->setText("neu");
        // Set by code, so that -1 reaches the range check although the field takes only digits
        // from the keyboard.
        days->setText(c.text);
        // Takes the focus away from the days field; without this the focus check after a refusal
        // would prove nothing.
        form.findChild<QPushButton*>("button2")->setFocus();
        QTest::mouseClick(form.findChild<QPushButton*>("button1"), Qt::LeftButton);
        if (c.message == nullptr) {
            EXPECT_EQ(form.result(), QDialog::Accepted);
            EXPECT_EQ(form.GetLogKeepDays(), std::stoi(c.text));
            EXPECT_EQ(form.GetDBConnectStrings(), (DBConnectStrings{"neu", "b", "c"}));
            EXPECT_TRUE(boxes.Boxes().empty());
        } else {
            EXPECT_TRUE(form.isVisible());
            EXPECT_EQ(boxes.Boxes(), (std::vector<MessageBoxRequest>{
                                         {c.message, "Halvane", MbIcon::Warning, MbButtons::Ok}}));
            EXPECT_EQ(QApplication::focusWidget(), days);
            EXPECT_EQ(form.GetLogKeepDays(), 90);
            EXPECT_EQ(form.GetDBConnectStrings(), (DBConnectStrings{"a", "b", "c"}));
        }
    }
}

TEST_F(DBsDlgTest, StringsAreShownAndTakenAsTyped) {
    dialog.SetDBConnectStrings("DSN=HALVANE_USERDB", "DSN=HALVANE_WERTEDB", "DSN=HALVANE_LOGDB");
    dialog.show();
    EXPECT_EQ(Edit("edit1018")->text(), "DSN=HALVANE_USERDB");
    EXPECT_EQ(Edit("edit1019")->text(), "DSN=HALVANE_WERTEDB");
    EXPECT_EQ(Edit("edit1020")->text(), "DSN=HALVANE_LOGDB");
    // Blanks at both ends, a non-ASCII letter and, below, an empty text must come back unchanged:
    // accept() neither trims nor checks the strings, and the conversions to and from QString use
    // UTF-8.
    Edit("edit1018")->setText(" DRIVER=SQLite3;Database=/tmp/Wetter ä.db; ");
    Edit("edit1020")->setText("");
    Click("button1");
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetDBConnectStrings(),
              (DBConnectStrings{" DRIVER=SQLite3;Database=/tmp/Wetter ä.db; ",
                                "DSN=HALVANE_WERTEDB", ""}));
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(DBsDlgTest, CancelDiscards) {
    dialog.SetDBConnectStrings("a", "b", "c");
    dialog.show();
    Edit("edit1019")->setText("changed");
    Click("button2");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The field still holds "changed", but Abbrechen does not run accept(), so the strings from
    // the setter remain.
    EXPECT_EQ(dialog.GetDBConnectStrings(), (DBConnectStrings{"a", "b", "c"}));
}

// What the main window does after OK: the setter, then SaveToReg; an empty
// connect string is stored and read back empty.
TEST_F(DBsDlgTest, AnEmptyConnectStringIsSaved) {
    test::TempEnv env;
    CAppSettings settings;
    settings.SaveToReg();
    const DBConnectStrings now = settings.GetDBConnectStrings();
    dialog.SetDBConnectStrings(now.userDB, now.wertDB, now.logDB);
    dialog.show();
    Edit("edit1019")->clear();
    Click("button1");
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const DBConnectStrings changed = dialog.GetDBConnectStrings();
    settings.SetDBConnectStrings(changed.userDB, changed.wertDB, changed.logDB);
    settings.SaveToReg();

    // A new object starts with the default DSN=HALVANE_WERTEDB, so the empty string expected below
    // can only come from the stored value. If an empty value were treated as missing, the default
    // would show up here.
    CAppSettings reloaded;
    EXPECT_EQ(reloaded.LoadFromReg(), 0);
    EXPECT_EQ(reloaded.GetDBConnectStrings(),
              (DBConnectStrings{"DSN=HALVANE_USERDB", "", "DSN=HALVANE_LOGDB"}));
    EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
}  // namespace ostrel
