#include "server/settings/app_settings_dbs_dlg.h"

#include <gtest/gtest.h>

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
    QLineEdit* Edit(const char* name) { return dialog.findChild<QLineEdit*>(name); }
    void Click(const char* name) {
        QTest::mouseClick(dialog.findChild<QPushButton*>(name), Qt::LeftButton);
    }
    MessageBoxRecorder boxes;
    CAppSettingsDBsDlg dialog;
};

TEST_F(DBsDlgTest, FormStartsEmpty) {
    EXPECT_EQ(dialog.windowTitle(), "Einstellungen");
    QStringList labels;
    for (auto* l : dialog.findChildren<QLabel*>()) labels << l->text();
    EXPECT_EQ(labels, (QStringList{"Benutzer-DB", "Messwert-DB", "Logdatei"}));
    EXPECT_EQ(dialog.findChild<QPushButton*>("button1")->text(), "OK");
    EXPECT_EQ(dialog.findChild<QPushButton*>("button2")->text(), "Abbrechen");
    for (const char* name : {"edit1018", "edit1019", "edit1020"}) {
        ASSERT_NE(Edit(name), nullptr) << name;
        EXPECT_EQ(Edit(name)->text(), "") << name;
    }
    EXPECT_EQ(dialog.GetDBConnectStrings(), (DBConnectStrings{"", "", ""}));
}

TEST_F(DBsDlgTest, StringsAreShownAndTakenAsTyped) {
    dialog.SetDBConnectStrings("DSN=HALVANE_USERDB", "DSN=HALVANE_WERTEDB", "DSN=HALVANE_LOGDB");
    dialog.show();
    EXPECT_EQ(Edit("edit1018")->text(), "DSN=HALVANE_USERDB");
    EXPECT_EQ(Edit("edit1019")->text(), "DSN=HALVANE_WERTEDB");
    EXPECT_EQ(Edit("edit1020")->text(), "DSN=HALVANE_LOGDB");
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

    CAppSettings reloaded;
    EXPECT_EQ(reloaded.LoadFromReg(), 0);
    EXPECT_EQ(reloaded.GetDBConnectStrings(),
              (DBConnectStrings{"DSN=HALVANE_USERDB", "", "DSN=HALVANE_LOGDB"}));
    EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
}  // namespace ostrel
