#include "client/user_login_dlg.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace ostrel::client {
namespace {

QLineEdit* Edit(QDialog& dialog, const char* name) {
    return dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
}

TEST(UserLoginDlgTest, FormAsDesigned) {
    CUserLoginDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Login");
    ASSERT_NE(dialog.findChild<QGroupBox*>(), nullptr);
    EXPECT_EQ(dialog.findChild<QGroupBox*>()->title(), "Benutzer-Daten");
    EXPECT_EQ(Edit(dialog, "edit1006")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Edit(dialog, "edit1007")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Edit(dialog, "edit1006")->text().isEmpty());
    EXPECT_TRUE(Edit(dialog, "edit1007")->text().isEmpty());
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("button1"));
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("button2"))->text(), "Abbrechen");
}

TEST(UserLoginDlgTest, OkTakesBothFieldsAsTyped) {
    CUserLoginDlg dialog;
    dialog.show();
    // Blanks and non-ASCII letters are kept as typed.
    Edit(dialog, "edit1006")->setText(QStringLiteral(" Jörg "));
    QTest::keyClicks(Edit(dialog, "edit1007"), QStringLiteral("Geh eim"));
    dialog.findChild<QPushButton*>(QStringLiteral("button1"))->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetUserName(), " Jörg ");
    EXPECT_EQ(dialog.GetPassword(), "Geh eim");
}

TEST(UserLoginDlgTest, EmptyFieldsAreAccepted) {
    CUserLoginDlg dialog;
    dialog.show();
    QTest::keyClick(Edit(dialog, "edit1007"), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.GetUserName(), "");
    EXPECT_EQ(dialog.GetPassword(), "");
}

TEST(UserLoginDlgTest, CancelAndEscapeTakeNothing) {
    for (bool escape : {false, true}) {
        CUserLoginDlg dialog;
        dialog.show();
        Edit(dialog, "edit1006")->setText(QStringLiteral("anna"));
        Edit(dialog, "edit1007")->setText(QStringLiteral("pw"));
        if (escape) {
            QTest::keyClick(Edit(dialog, "edit1006"), Qt::Key_Escape);
        } else {
            dialog.findChild<QPushButton*>(QStringLiteral("button2"))->click();
        }
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << escape;
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.GetUserName(), "");
        EXPECT_EQ(dialog.GetPassword(), "");
    }
}

}  // namespace
}  // namespace ostrel::client
