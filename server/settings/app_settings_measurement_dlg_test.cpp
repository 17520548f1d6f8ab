/*
 * Checks the measurement form with key and mouse events and by reading its widgets through their
 * object names. Open() loads values and waits for the window, a test then edits fields, and
 * ClickOk(), Return or Abbrechen ends the input. The lists exchange positions and not text, so
 * many expected results are indexes into the displayed order, with -1 for no selection. Message
 * boxes are recorded, which shows the text of a refusal and also that accepted input raised none.
 */
#include "server/settings/app_settings_measurement_dlg.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/message_box.h"

namespace ostrel {
namespace {

// The box expected for a refused field; its caption is the application name set in SetUp().
MessageBoxRequest Warning(const std::string& text) {
    return {text, "Halvane", MbIcon::Warning, MbButtons::Ok};
}

QStringList Items(const QComboBox& list) {
    QStringList items;
    for (int i = 0; i < list.count(); ++i) items << list.itemText(i);
    return items;
}

// GoogleTest builds a new fixture for each test, so the dialog starts with six zeros every time
// and no result carries over.
class MeasurementDlgTest : public ::testing::Test {
protected:
    void SetUp() override { SetApplicationName("Halvane"); }

    // Shows the dialog (offscreen) with the given values, ready for input.
    void Open(const MeasurementSettings& values) {
        dialog.SetMeasurementSettings(values);
        dialog.show();
        dialog.activateWindow();
        // Key input and focus checks need an active window. A failed ASSERT leaves only this
        // helper: the test counts as failed, but its body goes on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    QComboBox* List(const char* name) { return dialog.findChild<QComboBox*>(name); }
    QLineEdit* Edit(const char* name) { return dialog.findChild<QLineEdit*>(name); }
    QPushButton* Button(const char* name) { return dialog.findChild<QPushButton*>(name); }
    // Types text into a field the way a user does: replacing what is there.
    void Type(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        // In a list's edit field this key already emits textEdited, so the item is deselected
        // before the first new character arrives.
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    // Moving the focus sends the edited field its focus-out event, one of the moments at which
    // Qt's combo box would match typed text to an item. Tests that type into a list and then call
    // this cover that path too.
    void ClickOk() {
        Button("button2")->setFocus();  // the focus is elsewhere when OK is pressed
        QTest::mouseClick(Button("button1"), Qt::LeftButton);
    }

    MessageBoxRecorder boxes;
    CAppSettingsMeasurementDlg dialog;
};

TEST_F(MeasurementDlgTest, FormHasItsCaptionLabelsAndLists) {
    EXPECT_EQ(dialog.windowTitle(), "Einstellungen");
    QStringList groups;
    for (auto* g : dialog.findChildren<QGroupBox*>()) groups << g->title();
    EXPECT_EQ(groups, (QStringList{"RS232 Einstellungen", "Trigger-Einstellungen"}));
    QStringList labels;
    for (auto* l : dialog.findChildren<QLabel*>()) labels << l->text();
    EXPECT_EQ(labels, (QStringList{"RS232 Interface-ID", "Baudrate", "Bytegröße", "Stoppbits",
                                   "Parität", "Trigger"}));
    EXPECT_EQ(Button("button1")->text(), "Ok");
    EXPECT_TRUE(Button("button1")->isDefault());
    EXPECT_EQ(Button("button2")->text(), "Abbrechen");

    EXPECT_EQ(Items(*List("combo1022")), (QStringList{"RANDOM", "Maske", "COM1", "COM2"}));
    // The order is that of text, not of numbers: 115200 stands before 1200 because their second
    // characters are 1 and 2. The position is what gets stored, so inserting an item changes what
    // the saved indexes after it mean.
    EXPECT_EQ(Items(*List("combo1015")),
              (QStringList{"110", "115200", "1200", "128000", "14400", "19200", "2400", "256000",
                           "300", "38400", "4800", "56000", "57600", "600", "9600"}));
    EXPECT_EQ(Items(*List("combo1014")), (QStringList{"1", "1.5", "2"}));
    EXPECT_EQ(Items(*List("combo1013")),
              (QStringList{"EVENPARITY", "MARKPARITY", "NOPARITY", "ODDPARITY", "SPACEPARITY"}));
    for (const char* name : {"combo1022", "combo1015", "combo1014", "combo1013"}) {
        EXPECT_TRUE(List(name)->isEditable()) << name;
    }
    EXPECT_EQ(Edit("edit1010")->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
}

TEST_F(MeasurementDlgTest, AllValuesAreZeroUntilSet) {
    // These are the dialog's own start values. A default-built MeasurementSettings differs, for
    // example in its byte size of 7, and 0 is a real position in a list, so the first items show
    // instead of empty fields.
    EXPECT_EQ(dialog.GetMeasurementSettings(), (MeasurementSettings{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(List("combo1022")->currentText(), "RANDOM");
    EXPECT_EQ(List("combo1015")->currentText(), "110");
    EXPECT_EQ(Edit("edit1016")->text(), "0");
    EXPECT_EQ(Edit("edit1010")->text(), "0");
}

TEST_F(MeasurementDlgTest, TheDefaultsShowAsTheirItemsAndComeBackOnOk) {
    Open(MeasurementSettings{});
    EXPECT_EQ(List("combo1022")->currentText(), "RANDOM");
    // The default index is 7: counted from 0, the list runs 110, 115200, 1200, 128000, 14400,
    // 19200, 2400, 256000.
    EXPECT_EQ(List("combo1015")->currentText(), "256000");
    EXPECT_EQ(Edit("edit1016")->text(), "7");
    EXPECT_EQ(List("combo1014")->currentText(), "1");
    EXPECT_EQ(List("combo1013")->currentText(), "NOPARITY");
    EXPECT_EQ(Edit("edit1010")->text(), "1");
    ClickOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.GetMeasurementSettings(), MeasurementSettings{});
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(MeasurementDlgTest, PickingAnItemStoresItsIndexNotItsNumber) {
    Open(MeasurementSettings{});
    QComboBox* baud = List("combo1015");
    // Picks through the popup's view, as a user would, because text typed into the edit field
    // selects nothing.
    baud->showPopup();
    QAbstractItemView* view = baud->view();
    view->setCurrentIndex(baud->model()->index(14, 0));  // "9600", the last line
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(baud->currentText(), "9600");
    ClickOk();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetMeasurementSettings().m_BaudRate, 14);
}

TEST_F(MeasurementDlgTest, TypedTextIsNeverStored) {
    Open(MeasurementSettings{});
    Type(List("combo1015")->lineEdit(), "4800");  // an item's text, typed instead of picked
    Type(List("combo1013")->lineEdit(), "X");
    EXPECT_EQ(List("combo1015")->currentIndex(), -1);
    EXPECT_EQ(List("combo1015")->currentText(), "4800");
    // The count shows that the typed text was not added as a sixteenth item.
    EXPECT_EQ(List("combo1015")->count(), 15);
    ClickOk();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // The order is interface, baud rate, byte size, stop bits, parity, trigger. Baud rate gives -1
    // although 4800 is the item at position 10; the four fields that were not touched keep their
    // defaults.
    EXPECT_EQ(dialog.GetMeasurementSettings(), (MeasurementSettings{0, -1, 7, 0, -1, 1}));
}

TEST_F(MeasurementDlgTest, ReturnAfterTypingConfirmsWithNothingSelected) {
    Open(MeasurementSettings{});
    QLineEdit* edit = List("combo1014")->lineEdit();
    // "2" is also the item at position 2, so if Return matched the text to an item, 2 would be
    // stored and not -1.
    Type(edit, "2");
    QTest::keyClick(edit, Qt::Key_Return);  // the default button answers
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetMeasurementSettings().m_StopBit, -1);
}

TEST_F(MeasurementDlgTest, IndexesOutsideTheListsSelectNothing) {
    // 15, 3 and 5 are the item counts of their lists, so each is one past the last position; -1
    // already means no selection.
    Open(MeasurementSettings{-1, 15, 8, 3, 5, -4});
    for (const char* name : {"combo1022", "combo1015", "combo1014", "combo1013"}) {
        EXPECT_EQ(List(name)->currentIndex(), -1) << name;
        EXPECT_EQ(List(name)->currentText(), "") << name;
    }
    // The keyboard filter does not apply to values set by code, and accept() gives the trigger no
    // range, so a negative number is shown and taken back.
    EXPECT_EQ(Edit("edit1010")->text(), "-4");
    ClickOk();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // OK stores what the lists show, so 15, 3 and 5 come back as -1: confirming without an edit
    // can change the settings.
    EXPECT_EQ(dialog.GetMeasurementSettings(), (MeasurementSettings{-1, -1, 8, -1, -1, -4}));
}

// Byte size and trigger, each with its test; a refused value keeps the
// dialog open with the focus on the field and the values as they were set.
TEST_F(MeasurementDlgTest, ByteSizeAndTriggerAreTested) {
    struct Case {
        const char* field;
        QString text;
        const char* message;  // nullptr: accepted
        std::int32_t stored;
    };
    const char* const kByteRange = "Please enter an integer between 0 and 255.";
    const char* const kInteger = "Please enter an integer.";
    // 4294967303 is 2^32 + 7 and would pass as 7 if it were cut to 32 bits. 2147483647 is the
    // largest signed 32-bit number, so the next one is refused. Blanks around a byte size are
    // accepted, and an empty byte size gets the range text while an empty trigger gets the shorter
    // one.
    const Case cases[] = {
        {"edit1016", "256", kByteRange, 0},
        {"edit1016", "-1", kByteRange, 0},
        {"edit1016", "4294967303", kByteRange, 0},
        {"edit1016", "acht", kByteRange, 0},
        {"edit1016", "", kByteRange, 0},
        {"edit1016", "0", nullptr, 0},
        {"edit1016", " 255 ", nullptr, 255},
        {"edit1010", "0", nullptr, 0},
        {"edit1010", "2147483647", nullptr, 2147483647},
        {"edit1010", "2147483648", kInteger, 0},
        {"edit1010", "", kInteger, 0},
    };
    // Byte size 8 and trigger 4 differ from every accepted value in the table, so a case cannot
    // pass with its field left unchanged.
    const MeasurementSettings start{1, 2, 8, 1, 3, 4};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = '" + c.text.toStdString() + "'");
        boxes.Clear();
        CAppSettingsMeasurementDlg dlg;
        dlg.SetMeasurementSettings(start);
        dlg.show();
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        auto* edit = dlg.findChild<QLineEdit*>(c.field);
        edit->setText(c.text);
        dlg.findChild<QPushButton*>("button2")->setFocus();
        QTest::mouseClick(dlg.findChild<QPushButton*>("button1"), Qt::LeftButton);
        if (c.message == nullptr) {
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_TRUE(boxes.Boxes().empty());
            // Comparing the whole struct shows that the other five values came back as they were
            // set.
            MeasurementSettings expected = start;
            (c.field == std::string("edit1016") ? expected.m_ByteSize : expected.m_Trigger) =
                c.stored;
            EXPECT_EQ(dlg.GetMeasurementSettings(), expected);
        } else {
            EXPECT_NE(dlg.result(), QDialog::Accepted);
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{Warning(c.message)});
            EXPECT_EQ(QApplication::focusWidget(), edit);
            // The refused text is selected, so the next key typed replaces it; for an empty field
            // both sides are empty.
            EXPECT_EQ(edit->selectedText(), edit->text());
            EXPECT_EQ(dlg.GetMeasurementSettings(), start);
        }
    }
}

TEST_F(MeasurementDlgTest, TheFirstRefusedFieldStopsTheExchange) {
    Open(MeasurementSettings{});
    // Both fields are wrong, but accept() reads the byte size before the trigger and returns at
    // the first refusal, so one box appears and not two.
    Edit("edit1016")->setText("300");
    Edit("edit1010")->setText("");
    ClickOk();
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"Please enter an integer between 0 and 255."});
    EXPECT_EQ(QApplication::focusWidget(), Edit("edit1016"));

    // Corrected, the next field is tested.
    boxes.Clear();
    Edit("edit1016")->setText("8");
    ClickOk();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please enter an integer."});
    EXPECT_EQ(QApplication::focusWidget(), Edit("edit1010"));
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(MeasurementDlgTest, TriggerAcceptsDigitsOnlyFromTheKeyboard) {
    Open(MeasurementSettings{});
    Type(Edit("edit1010"), "1a-2 ");
    // The letter, the minus sign and the blank are dropped one by one while the digits around them
    // stay.
    EXPECT_EQ(Edit("edit1010")->text(), "12");
}

TEST_F(MeasurementDlgTest, CancelDiscardsEverything) {
    // Each index is the last position of its list, so all four lists show an item before the
    // edits.
    const MeasurementSettings start{3, 14, 8, 2, 4, 10};
    Open(start);
    Type(Edit("edit1010"), "99");
    Type(List("combo1022")->lineEdit(), "COM9");
    QTest::mouseClick(Button("button2"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    // Typing COM9 deselected the interface in the form, but only accept() copies the form into the
    // settings, so index 3 is still returned.
    EXPECT_EQ(dialog.GetMeasurementSettings(), start);
    EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
}  // namespace ostrel
