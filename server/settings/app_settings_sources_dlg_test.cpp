/*
 * Drives the sources dialog through its real widgets, found by object name, and compares what it
 * shows and what it hands back. Each test fills the dialog from SetSourceSettings or leaves it
 * empty, edits fields, clicks a button and then looks at the dialog result, the settings copy and
 * the recorded message boxes. The object names and the German labels are therefore part of what
 * the tests fix.
 */
#include "server/settings/app_settings_sources_dlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/message_box.h"

namespace ostrel {
namespace {

class SourcesDlgTest : public ::testing::Test {
protected:
    // The port test expects this name as the caption of the message box, so the two must change
    // together.
    void SetUp() override { SetApplicationName("Halvane"); }
    MessageBoxRecorder boxes;
};

const SourceSettings kStored{8123, "9A1B2C3D", "s3cret", "rtl_433 -F json", "Nexus-TH/90/1"};

TEST_F(SourcesDlgTest, FormShowsTheSettingsAndTheSensorsHeard) {
    CAppSettingsSourcesDlg dialog({"Fineoffset-WH24/140", "Nexus-TH/90/1"});
    EXPECT_EQ(dialog.windowTitle(), "Messwert-Quellen");
    QStringList labels;
    // The list is compared in order, so adding, moving or renaming a row of the form means
    // changing the expected texts too.
    for (auto* label : dialog.findChildren<QLabel*>()) labels << label->text();
    EXPECT_EQ(labels, (QStringList{"Stations-Port (0 = aus)", "Stations-Schlüssel",
                                   "Stations-Passwort", "rtl_433-Befehl", "rtl_433-Sensor",
                                   "Änderungen gelten ab dem nächsten Start."}));
    auto* port = dialog.findChild<QLineEdit*>("editStationPort");
    auto* password = dialog.findChild<QLineEdit*>("editStationPassword");
    auto* sensor = dialog.findChild<QComboBox*>("comboRtl433Sensor");
    ASSERT_TRUE(port && password && sensor);
    EXPECT_EQ(port->text(), "0");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);  // masked
    EXPECT_EQ(sensor->count(), 2);
    EXPECT_EQ(sensor->itemText(0), "Fineoffset-WH24/140");
    EXPECT_EQ(sensor->currentText(), "");  // none taken without being named

    dialog.SetSourceSettings(kStored);
    EXPECT_EQ(port->text(), "8123");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editStationKey")->text(), "9A1B2C3D");
    EXPECT_EQ(password->text(), "s3cret");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editRtl433Command")->text(), "rtl_433 -F json");
    EXPECT_EQ(sensor->currentText(), "Nexus-TH/90/1");
}

// A heard sensor is picked from the list; OK takes every field.
TEST_F(SourcesDlgTest, OkTakesTheFieldsAndAPickedSensor) {
    CAppSettingsSourcesDlg dialog({"Fineoffset-WH24/140", "Nexus-TH/90/1"});
    dialog.SetSourceSettings(kStored);
    dialog.show();
    dialog.findChild<QLineEdit*>("editStationPort")->setText("0");
    dialog.findChild<QLineEdit*>("editStationKey")->setText(" NEWKEY ");
    dialog.findChild<QLineEdit*>("editStationPassword")->setText("pw 2");
    dialog.findChild<QLineEdit*>("editRtl433Command")->setText("rtl_433 -F json -M utc");
    dialog.findChild<QComboBox*>("comboRtl433Sensor")->setCurrentIndex(0);
    // "button1" is the OK button and "button2", clicked in CancelKeepsTheSettings, the cancelling
    // one; the dialog results expected after each click show which is which.
    QTest::mouseClick(dialog.findChild<QPushButton*>("button1"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Every field differs from kStored, so a field that accept failed to take would show up here.
    // The key has lost its outer blanks.
    EXPECT_EQ(
        dialog.GetSourceSettings(),
        (SourceSettings{0, "NEWKEY", "pw 2", "rtl_433 -F json -M utc", "Fineoffset-WH24/140"}));
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(SourcesDlgTest, ThePortIsRangeChecked) {
    const struct {
        const char* port;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {"0", nullptr},
        {"1025", nullptr},
        {"65535", nullptr},
        {"80", "Please enter 0 or an integer between 1025 and 65535."},
        {"65536", "Please enter 0 or an integer between 1025 and 65535."},
        {"", "Please enter an integer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        boxes.Clear();
        CAppSettingsSourcesDlg dialog;
        dialog.SetSourceSettings(kStored);
        dialog.show();
        dialog.activateWindow();
        // A widget has the application's focus only while its window is active, so without this
        // wait the focusWidget() check below could fail although the dialog set the focus
        // correctly.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        auto* port = dialog.findChild<QLineEdit*>("editStationPort");
        port->setText(c.port);
        QTest::mouseClick(dialog.findChild<QPushButton*>("button1"), Qt::LeftButton);
        if (c.message == nullptr) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.GetSourceSettings().stationPort, std::stoi(c.port));
        } else {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(boxes.Boxes(), (std::vector<MessageBoxRequest>{
                                         {c.message, "Halvane", MbIcon::Warning, MbButtons::Ok}}));
            EXPECT_EQ(QApplication::focusWidget(), port);
            // The whole struct is compared, not just the port: with "80" typed, the copy must
            // still hold 8123 and the four stored texts.
            EXPECT_EQ(dialog.GetSourceSettings(), kStored);
        }
    }
}

TEST_F(SourcesDlgTest, CancelKeepsTheSettings) {
    CAppSettingsSourcesDlg dialog;
    dialog.SetSourceSettings(kStored);
    dialog.show();
    // The new text reaches only the widget. Nothing copies it to the settings unless accept runs,
    // which the click below avoids.
    dialog.findChild<QLineEdit*>("editStationKey")->setText("other");
    QTest::mouseClick(dialog.findChild<QPushButton*>("button2"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.GetSourceSettings(), kStored);
}

}  // namespace
}  // namespace ostrel
