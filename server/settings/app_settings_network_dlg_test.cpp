#include "server/settings/app_settings_network_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/message_box.h"

namespace ostrel {
namespace {

class NetworkDlgTest : public ::testing::Test {
protected:
    void SetUp() override { SetApplicationName("Halvane"); }
    MessageBoxRecorder boxes;
};

TEST_F(NetworkDlgTest, FormAndInitialValue) {
    CAppSettingsNetworkDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Netzwerk");
    EXPECT_EQ(dialog.GetListenPort(), 0);
    auto* port = dialog.findChild<QLineEdit*>("edit1017");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->text(), "0");
    EXPECT_EQ(port->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(dialog.findChild<QLabel*>()->text(), "Listen-Port");
    EXPECT_EQ(dialog.findChild<QPushButton*>("button1")->text(), "OK");
    EXPECT_EQ(dialog.findChild<QPushButton*>("button2")->text(), "Abbrechen");

    dialog.SetListenPort(2323);
    EXPECT_EQ(port->text(), "2323");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    port->setFocus();
    port->selectAll();
    QTest::keyClicks(port, "-8x0");
    EXPECT_EQ(port->text(), "80");  // digits only
}

TEST_F(NetworkDlgTest, PortMustBeFrom1025To65535) {
    struct Case {
        const char* text;
        const char* message;  // nullptr: accepted
    };
    const char* const kRange = "Please enter an integer between 1025 and 65535.";
    const Case cases[] = {
        {"1024", kRange},
        {"65536", kRange},
        {"0", kRange},
        {"-2323", kRange},
        {"99999999999999999999", kRange},
        {"", "Please enter an integer."},
        {"port", "Please enter an integer."},
        {"1025", nullptr},
        {"65535", nullptr},
        {"02323", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        boxes.Clear();
        CAppSettingsNetworkDlg dialog;
        dialog.SetListenPort(2323);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        auto* port = dialog.findChild<QLineEdit*>("edit1017");
        port->setText(c.text);
        dialog.findChild<QPushButton*>("button2")->setFocus();
        QTest::mouseClick(dialog.findChild<QPushButton*>("button1"), Qt::LeftButton);
        if (c.message == nullptr) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.GetListenPort(), std::stoi(c.text));
            EXPECT_TRUE(boxes.Boxes().empty());
        } else {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(boxes.Boxes(), (std::vector<MessageBoxRequest>{
                                         {c.message, "Halvane", MbIcon::Warning, MbButtons::Ok}}));
            EXPECT_EQ(QApplication::focusWidget(), port);
            EXPECT_EQ(port->selectedText(), port->text());
            EXPECT_EQ(dialog.GetListenPort(), 2323);
        }
    }
}

TEST_F(NetworkDlgTest, CancelKeepsThePort) {
    CAppSettingsNetworkDlg dialog;
    dialog.SetListenPort(2323);
    dialog.show();
    dialog.findChild<QLineEdit*>("edit1017")->setText("4000");
    QTest::mouseClick(dialog.findChild<QPushButton*>("button2"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.GetListenPort(), 2323);
}

}  // namespace
}  // namespace ostrel
