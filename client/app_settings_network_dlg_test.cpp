#include "client/app_settings_network_dlg.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QValidator>

#include "platform/message_box.h"

namespace ostrel::client {
namespace {

constexpr const char* kNotAnInteger = "Please enter an integer.";
constexpr const char* kPortRange = "Please enter an integer between 1025 and 65535.";

class NetworkDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This name is the caption the expected boxes carry.
        SetApplicationName("Perolin");
        dialog.SetIpAdresse(0x7F000001u);
        dialog.SetPort(2323);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    QLineEdit* Ip() { return dialog.findChild<QLineEdit*>(QStringLiteral("ip1010")); }
    QLineEdit* Port() { return dialog.findChild<QLineEdit*>(QStringLiteral("edit1009")); }
    void Ok() { dialog.findChild<QPushButton*>(QStringLiteral("button1"))->click(); }

    // Declared before the dialog, so the recorder is in place first and outlives it.
    MessageBoxRecorder boxes;
    CAppSettingsNetworkDlg dialog;
};

TEST_F(NetworkDlgTest, ShowsTheValuesItWasGiven) {
    EXPECT_EQ(dialog.windowTitle(), "Netzwerkeinstellungen");
    EXPECT_EQ(dialog.findChild<QGroupBox*>()->title(), "Netzwerk");
    EXPECT_EQ(Ip()->text(), "127.0.0.1");
    EXPECT_EQ(Port()->text(), "2323");
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("button2"))->text(), "Abbrechen");
}

TEST_F(NetworkDlgTest, MembersAreZeroUntilSet) {
    CAppSettingsNetworkDlg fresh;
    EXPECT_EQ(fresh.GetIpAdresse(), 0u);
    EXPECT_EQ(fresh.GetPort(), 0);
}

struct PortCase {
    const char* text;
    const char* message;  // nullptr: accepted
    // Compared only for accepted rows.
    std::int32_t port;
};

// 1025 and 65535 are the outermost accepted values. Digits too long for 32 bits get the range
// message, while an empty field gets the integer message; "08080" is read as decimal 8080 despite
// its leading zero.
TEST_F(NetworkDlgTest, PortMustBeAnIntegerFrom1025To65535) {
    const PortCase cases[] = {
        {"1024", kPortRange, 0},   {"65536", kPortRange, 0},
        {"0", kPortRange, 0},      {"99999999999999999999999", kPortRange, 0},
        {"", kNotAnInteger, 0},    {"1025", nullptr, 1025},
        {"65535", nullptr, 65535}, {"08080", nullptr, 8080},
    };
    for (const PortCase& c : cases) {
        boxes.Clear();
        CAppSettingsNetworkDlg dialog;
        dialog.SetPort(2323);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        auto* port = dialog.findChild<QLineEdit*>(QStringLiteral("edit1009"));
        port->setText(QString::fromLatin1(c.text));
        // Takes the focus off the port field, so the later check proves that the refusal brought
        // it back.
        dialog.findChild<QLineEdit*>(QStringLiteral("ip1010"))->setFocus();
        dialog.findChild<QPushButton*>(QStringLiteral("button1"))->click();
        if (c.message == nullptr) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.text;
            EXPECT_EQ(dialog.GetPort(), c.port) << c.text;
            EXPECT_TRUE(boxes.Boxes().empty()) << c.text;
        } else {
            EXPECT_EQ(boxes.Boxes(), (std::vector<MessageBoxRequest>{
                                         {c.message, "Perolin", MbIcon::Warning, MbButtons::Ok}}))
                << c.text;
            EXPECT_TRUE(dialog.isVisible()) << c.text;
            EXPECT_EQ(dialog.GetPort(), 2323) << c.text;
            EXPECT_TRUE(port->hasFocus()) << c.text;
            EXPECT_EQ(port->selectedText(), port->text()) << c.text;
        }
    }
}

// Typed key by key, a refused key is dropped on its own and the digits around it stay.
TEST_F(NetworkDlgTest, PortFieldTakesOnlyDigits) {
    Port()->clear();
    QTest::keyClicks(Port(), QStringLiteral("a1-2 3x"));
    EXPECT_EQ(Port()->text(), "123");
}

// Blank or absent parts become 0 in their place: "10..3.4" gives 0A 00 03 04, while "10.1" fills
// only the first two octets.
TEST_F(NetworkDlgTest, AddressIsTakenAsShownEmptyIsZero) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"192.168.1.20", 0xC0A80114u},    {"", 0u}, {"10.1", 0x0A010000u}, {"10..3.4", 0x0A000304u},
        {"255.255.255.255", 0xFFFFFFFFu},
    };
    for (const auto& [text, address] : cases) {
        CAppSettingsNetworkDlg dialog;
        dialog.SetIpAdresse(0x7F000001u);
        // accept checks the port too, so without a valid one the address would not be taken.
        dialog.SetPort(2323);
        dialog.findChild<QLineEdit*>(QStringLiteral("ip1010"))->setText(QString::fromLatin1(text));
        dialog.findChild<QPushButton*>(QStringLiteral("button1"))->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << text;
        EXPECT_EQ(dialog.GetIpAdresse(), address) << text;
    }
}

TEST_F(NetworkDlgTest, AddressFieldRefusesWhatNoAddressHolds) {
    const QValidator* validator = Ip()->validator();
    ASSERT_NE(validator, nullptr);
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.20", true}, {"1.2.", true},       {"", true},
        {"256.1.1.1", false},   {"1.2.3.4.5", false}, {"a.b.c.d", false},
    };
    for (const auto& [text, acceptable] : cases) {
        QString input = QString::fromLatin1(text);
        int position = 0;
        EXPECT_EQ(validator->validate(input, position) == QValidator::Acceptable, acceptable)
            << text;
    }
}

TEST_F(NetworkDlgTest, TextFormsOfAnAddress) {
    EXPECT_EQ(Ipv4ToText(0x7F000001u), "127.0.0.1");
    EXPECT_EQ(Ipv4ToText(0u), "0.0.0.0");
    EXPECT_EQ(Ipv4ToText(0xC0A80114u), "192.168.1.20");
    // All four octets differ and the top bit is set, so swapped octets or a sign slip would break
    // the round trip.
    EXPECT_EQ(Ipv4FromText(Ipv4ToText(0xDEADBEEFu)), 0xDEADBEEFu);
}

TEST_F(NetworkDlgTest, CancelKeepsTheMembers) {
    Ip()->setText(QStringLiteral("10.0.0.1"));
    Port()->setText(QStringLiteral("4000"));
    dialog.findChild<QPushButton*>(QStringLiteral("button2"))->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.GetIpAdresse(), 0x7F000001u);
    EXPECT_EQ(dialog.GetPort(), 2323);
}

}  // namespace
}  // namespace ostrel::client
