/*
 * Drives the password dialog through its real widgets, found by object name, and checks its
 * result, visibility, focus and the message boxes it asks for. Most cases share a fixture with one
 * active dialog and a box recorder. The last case builds a fresh dialog for each field and sample
 * text, and follows an accepted password on into the encoded network message.
 */
#include "client/change_passwd_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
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

class ChangePasswdDlgTest : public ::testing::Test {
protected:
    // The focus checks and typed keys need an active window, so a test whose dialog never becomes
    // active stops here.
    void SetUp() override {
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    QLineEdit* First() { return dialog.findChild<QLineEdit*>(QStringLiteral("edit1021")); }
    QLineEdit* Second() { return dialog.findChild<QLineEdit*>(QStringLiteral("edit1022")); }
    QPushButton* Ok() { return dialog.findChild<QPushButton*>(QStringLiteral("button1024")); }

    // Declared before the dialog, so the recorder exists first and is destroyed last.
    MessageBoxRecorder boxes;
    CChangePasswdDlg dialog;
};

TEST_F(ChangePasswdDlgTest, FormAsDesigned) {
    EXPECT_EQ(dialog.windowTitle(), "Passwort ändern...");
    EXPECT_EQ(dialog.findChild<QGroupBox*>()->title(), "Neues Passwort");
    EXPECT_EQ(First()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Second()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Ok()->text(), "OK");
    // Being the default button is what lets Return in a field reach OnOkButton, as later tests
    // rely on.
    EXPECT_TRUE(Ok()->isDefault());
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("button2"))->text(), "Abbrechen");
}

TEST_F(ChangePasswdDlgTest, EqualTextsConfirm) {
    QTest::keyClicks(First(), QStringLiteral("Sommer 2005"));
    QTest::keyClicks(Second(), QStringLiteral("Sommer 2005"));
    Ok()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.GetPassword(), "Sommer 2005");
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Two empty texts are equal, and the dialog sets no minimum length, so the empty password is
// accepted without a box.
TEST_F(ChangePasswdDlgTest, BothEmptyConfirmAnEmptyPassword) {
    QTest::keyClick(Second(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetPassword(), "");
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(ChangePasswdDlgTest, MismatchShowsTheBoxAndSelectsTheFirstField) {
    // Texts that differ only in case do not match; Enter is the OK button.
    First()->setText(QStringLiteral("Geheim"));
    Second()->setText(QStringLiteral("geheim"));
    Second()->setFocus();
    QTest::keyClick(Second(), Qt::Key_Return);

    EXPECT_EQ(
        boxes.Boxes(),
        (std::vector<MessageBoxRequest>{{"Passworteingaben stimmen nicht überein!!",
                                         "Ungültige Eingabe!", MbIcon::Error, MbButtons::Ok}}));
    EXPECT_TRUE(dialog.isVisible());
    // Rejected is also the result of a dialog that has not finished; together with the visibility
    // check it shows that accept() was not called.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(First()->hasFocus());
    // selectedText returns the real characters even though the field displays a mask.
    EXPECT_EQ(First()->selectedText(), "Geheim");
    EXPECT_EQ(Second()->text(), "geheim");

    // Correcting the second field then confirms.
    Second()->setText(QStringLiteral("Geheim"));
    // The second click converts both fields again, so nothing from the failed attempt remains in
    // the comparison.
    Ok()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetPassword(), "Geheim");
}

// Both fields hold equal text that OK would accept, so closing without acceptance is due to the
// cancel path alone.
TEST_F(ChangePasswdDlgTest, CancelAndEscapeReject) {
    First()->setText(QStringLiteral("a"));
    Second()->setText(QStringLiteral("a"));
    QTest::keyClick(First(), Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());

    CChangePasswdDlg other;
    other.show();
    other.findChild<QPushButton*>(QStringLiteral("button2"))->click();
    EXPECT_EQ(other.result(), QDialog::Rejected);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Runs each sample text once per field. An empty refused string marks a text that must be
// accepted; otherwise it names what the box must report.
TEST(ChangePasswdDlgTextTest, EachFieldTakesWhatTheWireCarriesAndRefusesTheRest) {
    MessageBoxRecorder boxes;
    for (const char* field : {"edit1021", "edit1022"}) {
        for (const test::TypedText& text : test::AllTypedTexts()) {
            SCOPED_TRACE(std::string(field) + ": " + text.name);
            boxes.Clear();
            CChangePasswdDlg dialog;
            dialog.show();
            dialog.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
            auto* first = dialog.findChild<QLineEdit*>(QStringLiteral("edit1021"));
            auto* second = dialog.findChild<QLineEdit*>(QStringLiteral("edit1022"));
            auto* typedInto = dialog.findChild<QLineEdit*>(QString::fromLatin1(field));
            // Both fields hold the text, so only the refusal can stop it; a
            // refused character in the repetition alone is refused too.
            first->setText(QString::fromUtf8(text.text));
            second->setText(QString::fromUtf8(text.text));
            // OnOkButton checks the first field first and stops at a refusal, so the first needs a
            // harmless text for the second field's check to be reached. With edit1021 under test
            // both keep the bad text, yet one box is expected because the second check never runs.
            if (typedInto == second && *text.refused != '\0') first->setText(QStringLiteral("x"));
            dialog.findChild<QPushButton*>(QStringLiteral("button1024"))->click();

            if (*text.refused != '\0') {
                EXPECT_EQ(boxes.Boxes(),
                          (std::vector<MessageBoxRequest>{{NonCp1252RefusalText(text.refused),
                                                           "Ungültige Eingabe!", MbIcon::Error,
                                                           MbButtons::Ok}}));
                EXPECT_TRUE(dialog.isVisible());
                EXPECT_NE(dialog.result(), QDialog::Accepted);
                EXPECT_TRUE(typedInto->hasFocus());
                EXPECT_EQ(typedInto->selectedText(), QString::fromUtf8(text.text));
                continue;
            }
            EXPECT_TRUE(boxes.Boxes().empty());
            // An assertion that ends the test, since the password below means nothing unless the
            // dialog was accepted.
            ASSERT_EQ(dialog.result(), QDialog::Accepted);
            // The 508 the window sends with this new password.
            CNetMessage change(NETMSG_PASSWORD_CHANGE);
            change.SetLoginData(CUserLoginData("a", "b"));
            change.SetText(dialog.GetPassword());
            // The id 508 is 0x01FC, sent low byte first as FC 01. The login texts follow, each led
            // by its length 01, then the new password behind its own prefix, counted in wire
            // bytes. The literal is split because a and b are hex digits: written together, \x01a
            // would be read as one escape.
            EXPECT_EQ(EncodeNetMessage(change), std::string("\xFC\x01\x01"
                                                            "a\x01"
                                                            "b") +
                                                    EncodeTextPrefix(std::strlen(text.wireBytes)) +
                                                    text.wireBytes);
        }
    }
}

}  // namespace
}  // namespace ostrel::client
