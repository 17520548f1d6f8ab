/*
 * Drives the login dialog through its widgets, found by object name, and reads the outcome from
 * the dialog result and the two getters. The simple cases cover layout, typed text, empty fields
 * and cancelling. The last test runs a shared table of texts through each field in turn: a refused
 * text must raise one box and keep the dialog open, and an accepted one is followed into the
 * encoded request.
 */
#include "client/user_login_dlg.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstring>

#include "client/client_test_support.h"
#include "common/archive.h"
#include "common/cp1252.h"
#include "common/net_message.h"
#include "platform/message_box.h"

namespace ostrel::client {
namespace {

// Gives null for an unknown name, and the callers dereference the result directly, so a renamed
// control crashes the test instead of failing an expectation.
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
    // Return in an edit field triggers the dialog's default button, which is button1, so this
    // takes the same path as a click on OK.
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
        // Rejected is also the result of a dialog that was never closed, so it is the visibility
        // that proves that the dialog has ended.
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.GetUserName(), "");
        EXPECT_EQ(dialog.GetPassword(), "");
    }
}

TEST(UserLoginDlgTest, EachFieldTakesWhatTheWireCarriesAndRefusesTheRest) {
    MessageBoxRecorder boxes;
    for (const char* field : {"edit1006", "edit1007"}) {
        for (const test::TypedText& text : test::AllTypedTexts()) {
            SCOPED_TRACE(std::string(field) + ": " + text.name);
            // The recorder outlives the loop, so boxes of the previous text must go before this
            // one is judged.
            boxes.Clear();
            CUserLoginDlg dialog;
            dialog.show();
            dialog.activateWindow();
            // A widget reports hasFocus only in the active window, so the focus check below
            // depends on this wait.
            ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
            // The text under test goes into one field and a harmless "x" into the other, so a
            // refusal can only come from the field named in the trace.
            const bool user = std::string(field) == "edit1006";
            Edit(dialog, "edit1006")
                ->setText(user ? QString::fromUtf8(text.text) : QStringLiteral("x"));
            Edit(dialog, "edit1007")
                ->setText(user ? QStringLiteral("x") : QString::fromUtf8(text.text));
            dialog.findChild<QPushButton*>(QStringLiteral("button1"))->click();

            if (*text.refused != '\0') {
                EXPECT_EQ(boxes.Boxes(),
                          (std::vector<MessageBoxRequest>{{NonCp1252RefusalText(text.refused),
                                                           "Ungültige Eingabe!", MbIcon::Error,
                                                           MbButtons::Ok}}));
                EXPECT_TRUE(dialog.isVisible());
                EXPECT_NE(dialog.result(), QDialog::Accepted);
                EXPECT_TRUE(Edit(dialog, field)->hasFocus());
                // The whole text is selected, so the next key typed replaces it.
                EXPECT_EQ(Edit(dialog, field)->selectedText(), QString::fromUtf8(text.text));
                // Both stay empty even when only the password is refused and the user name "x" was
                // fine.
                EXPECT_EQ(dialog.GetUserName(), "");
                EXPECT_EQ(dialog.GetPassword(), "");
                continue;
            }
            EXPECT_TRUE(boxes.Boxes().empty());
            ASSERT_EQ(dialog.result(), QDialog::Accepted);
            // The request the window sends with this login.
            CNetMessage request(NETMSG_WARNINGS_PROTOCOL_REQUEST);
            request.SetLoginData(CUserLoginData(dialog.GetUserName(), dialog.GetPassword()));
            // The prefix counts wire bytes, not UTF-8 bytes: "Jörg" has 4 in Windows-1252 but 5 in
            // UTF-8.
            const std::string typed =
                EncodeTextPrefix(std::strlen(text.wireBytes)) + text.wireBytes;
            const std::string x = EncodeTextPrefix(1) + "x";
            // The user name comes first on the wire: a text tested in edit1006 precedes the "x",
            // one tested in edit1007 follows it.
            EXPECT_EQ(EncodeNetMessage(request), "\xF6\x01" + (user ? typed + x : x + typed));
        }
    }
}

}  // namespace
}  // namespace ostrel::client
