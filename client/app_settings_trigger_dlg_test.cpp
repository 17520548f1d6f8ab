/*
 * Checks the trigger dialog through its field and the keyboard, where Return confirms and Escape
 * cancels. Accepted input must reach GetTrigger without a box; refused input must show one box and
 * leave the member alone. The boxes are caught by a recorder and compared as data.
 */
#include "client/app_settings_trigger_dlg.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/message_box.h"

namespace ostrel::client {
namespace {

struct TriggerCase {
    const char* text;
    const char* message;  // nullptr: accepted
    std::int32_t trigger;
};

TEST(TriggerDlgTest, FormAndMembers) {
    CAppSettingsTriggerDlg dialog;
    EXPECT_EQ(dialog.GetTrigger(), 0);
    dialog.SetTrigger(2);
    EXPECT_EQ(dialog.windowTitle(), "Trigger-Einstellungen");
    EXPECT_EQ(dialog.findChild<QGroupBox*>()->title(), "Trigger");
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("edit1011"))->text(), "2");
}

// 0 and 61 are the nearest values outside the limits, 1 and 60 the limits themselves; an empty
// field gets the integer message, not the range one.
TEST(TriggerDlgTest, TriggerMustBeAnIntegerFrom1To60) {
    SetApplicationName("Perolin");
    MessageBoxRecorder boxes;
    const char* range = "Please enter an integer between 1 and 60.";
    const TriggerCase cases[] = {
        {"0", range, 0},   {"61", range, 0},    {"", "Please enter an integer.", 0},
        {"1", nullptr, 1}, {"60", nullptr, 60}, {"2", nullptr, 2},
    };
    for (const TriggerCase& c : cases) {
        boxes.Clear();
        CAppSettingsTriggerDlg dialog;
        dialog.SetTrigger(2);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("edit1011"));
        field->setText(QString::fromLatin1(c.text));
        // Clears any selection, so the later check proves that the refusal selected the text.
        field->deselect();
        // Return in the field works through the dialog's default button, so no click is needed.
        QTest::keyClick(field, Qt::Key_Return);
        if (c.message == nullptr) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.text;
            EXPECT_EQ(dialog.GetTrigger(), c.trigger) << c.text;
            EXPECT_TRUE(boxes.Boxes().empty()) << c.text;
        } else {
            EXPECT_EQ(boxes.Boxes(), (std::vector<MessageBoxRequest>{
                                         {c.message, "Perolin", MbIcon::Warning, MbButtons::Ok}}))
                << c.text;
            EXPECT_TRUE(dialog.isVisible()) << c.text;
            EXPECT_EQ(dialog.GetTrigger(), 2) << c.text;
            EXPECT_TRUE(field->hasFocus()) << c.text;
            EXPECT_EQ(field->selectedText(), field->text()) << c.text;
        }
    }
}

TEST(TriggerDlgTest, FieldTakesOnlyDigitsAndCancelKeepsTheMember) {
    CAppSettingsTriggerDlg dialog;
    dialog.SetTrigger(5);
    dialog.show();
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("edit1011"));
    field->clear();
    // The validator drops "-" and "x" one key at a time, leaving 15.
    QTest::keyClicks(field, QStringLiteral("-1x5"));
    EXPECT_EQ(field->text(), "15");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The field reads 15, but Escape rejects the dialog and accept never runs.
    EXPECT_EQ(dialog.GetTrigger(), 5);
}

}  // namespace
}  // namespace ostrel::client
