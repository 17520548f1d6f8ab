/*
 * Drives the MQTT dialog through its widgets: each test finds them by object name, clicks button1
 * or button2 and then reads the dialog's result and GetMqttSettings. Sample is both the starting
 * state and the yardstick, so after a refusal or a cancel the settings must still equal it, while
 * an accepted edit must make them differ.
 */
#include "server/settings/app_settings_mqtt_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/message_box.h"

namespace ostrel {
namespace {

class MqttDlgTest : public ::testing::Test {
protected:
    // The expected message boxes carry this name as their title.
    void SetUp() override { SetApplicationName("Halvane"); }
    MessageBoxRecorder boxes;
};

// Port and topic texts here all pass the checks, so a table row that changes one field can be
// refused only for that field. m_Tls is 1 because accept writes exactly 1 for a ticked box, which
// lets the unchanged round trip compare equal.
MqttSettings Sample() {
    MqttSettings s;
    s.m_Host = "broker.local";
    s.m_Port = 8883;
    s.m_User = "wetter";
    s.m_Password = "geheim";
    s.m_Tls = 1;
    s.m_CaFile = "/etc/ssl/ca.pem";
    s.m_Topic = "hof/wetter";
    s.m_DiscoveryPrefix = "homeassistant";
    s.m_NodeId = "halvane_hof";
    return s;
}

TEST_F(MqttDlgTest, ShowsTheSettingsWithThePasswordMasked) {
    CAppSettingsMqttDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "MQTT");
    dialog.SetMqttSettings(Sample());
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editMqttHost")->text(), "broker.local");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editMqttPort")->text(), "8883");
    auto* password = dialog.findChild<QLineEdit*>("editMqttPassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("checkMqttTls")->isChecked());
    EXPECT_EQ(dialog.findChild<QLineEdit*>("editMqttNodeId")->text(), "halvane_hof");

    // OK unchanged gives back what was set.
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>("button1"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetMqttSettings(), Sample());
}

// The port from 1 to 65535, then topic, prefix and node id without blanks
// and wildcards; the first that fails speaks, and nothing is taken.
TEST_F(MqttDlgTest, OkChecksPortAndTopics) {
    struct Case {
        const char* field;
        const char* text;
        const char* message;  // nullptr: accepted
    };
    const char* const kTopic = "Bitte einen Text ohne Leerzeichen, + und # eingeben.";
    const Case cases[] = {
        {"editMqttPort", "0", "Please enter an integer between 1 and 65535."},
        {"editMqttPort", "65536", "Please enter an integer between 1 and 65535."},
        {"editMqttPort", "", "Please enter an integer."},
        {"editMqttPort", "1", nullptr},
        {"editMqttTopic", "", kTopic},
        {"editMqttTopic", "wetter/#", kTopic},
        {"editMqttTopic", "a b", kTopic},
        {"editMqttPrefix", "home+", kTopic},
        {"editMqttNodeId", "", kTopic},
        {"editMqttTopic", "wetter/station", nullptr},
        {"editMqttHost", "", nullptr},  // off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.text);
        // The recorder lives for the whole test, so a message from the previous row would
        // otherwise still be in the list.
        boxes.Clear();
        // A new dialog for each row keeps the result and the values taken in one row out of the
        // next.
        CAppSettingsMqttDlg dialog;
        dialog.SetMqttSettings(Sample());
        dialog.show();
        dialog.activateWindow();
        // QApplication::focusWidget() reports a widget only while one of the application's windows
        // has the focus, so the focus check below needs an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        auto* field = dialog.findChild<QLineEdit*>(c.field);
        field->setText(c.text);
        QTest::mouseClick(dialog.findChild<QPushButton*>("button1"), Qt::LeftButton);
        if (c.message == nullptr) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(boxes.Boxes().empty());
            // Each accepted row differs from Sample in its field, for example port 1 against 8883,
            // so equal settings would mean that OK had not taken the entry.
            EXPECT_NE(dialog.GetMqttSettings(), Sample());
        } else {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(boxes.Boxes(), (std::vector<MessageBoxRequest>{
                                         {c.message, "Halvane", MbIcon::Warning, MbButtons::Ok}}));
            EXPECT_EQ(QApplication::focusWidget(), field);
            EXPECT_EQ(dialog.GetMqttSettings(), Sample());
        }
    }
}

TEST_F(MqttDlgTest, CancelKeepsTheSettings) {
    CAppSettingsMqttDlg dialog;
    dialog.SetMqttSettings(Sample());
    dialog.show();
    // Both edits would pass OK, so the unchanged settings at the end are due to Cancel and not to
    // a refused check.
    dialog.findChild<QLineEdit*>("editMqttHost")->setText("anderer");
    dialog.findChild<QCheckBox*>("checkMqttTls")->setChecked(false);
    QTest::mouseClick(dialog.findChild<QPushButton*>("button2"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.GetMqttSettings(), Sample());
}

}  // namespace
}  // namespace ostrel
