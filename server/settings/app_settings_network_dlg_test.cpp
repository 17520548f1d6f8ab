/*
 * Checks the network dialog's layout, its input rules and what its getters return after OK, a
 * refusal or Cancel. The two table tests build a dialog for each row, set known values, overwrite
 * the fields and click OK; they then compare the getters with the row if it is accepted, or with
 * the known values if it is refused. Message boxes are read from the fixture's recorder, which the
 * loops clear before each row.
 */
#include "server/settings/app_settings_network_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/message_box.h"

namespace ostrel {
namespace {

// GoogleTest creates a new fixture for each test, so every test starts with its own recorder.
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
    // Masking with AlignHCenter ignores the other alignment flags, such as the vertical one.
    EXPECT_EQ(port->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(dialog.GetMaxClients(), 0);
    auto* clients = dialog.findChild<QLineEdit*>("edit1024");
    ASSERT_NE(clients, nullptr);
    EXPECT_EQ(clients->text(), "0");
    EXPECT_EQ(clients->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(dialog.GetWebPort(), 0);
    auto* web = dialog.findChild<QLineEdit*>("edit1026");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->text(), "0");
    EXPECT_EQ(web->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    // Collects the row captions and the fingerprint label. The caption of the plain-port box is
    // not among them, because it is the check box's own text and not a QLabel.
    QStringList labels;
    for (auto* label : dialog.findChildren<QLabel*>()) labels << label->text();
    EXPECT_EQ(labels,
              (QStringList{"Listen-Port", "Max. Clients", "Web-Port (0 = aus)",
                           "TLS-Port (0 = aus)", "Zertifikat SHA-256: (kein TLS-Port offen)"}));
    // The client limit sits below the port, the web port below the limit.
    dialog.show();
    // The layout places the fields when the dialog is shown, so positions are compared only after
    // show(). A top edge greater than the bottom edge above it means that the rows do not overlap.
    EXPECT_GT(clients->geometry().top(), port->geometry().bottom());
    EXPECT_GT(web->geometry().top(), clients->geometry().bottom());
    EXPECT_EQ(dialog.findChild<QPushButton*>("button1")->text(), "OK");
    EXPECT_EQ(dialog.findChild<QPushButton*>("button2")->text(), "Abbrechen");

    dialog.SetListenPort(2323);
    EXPECT_EQ(port->text(), "2323");
    dialog.SetMaxClients(8);
    EXPECT_EQ(clients->text(), "8");
    dialog.SetWebPort(8080);
    EXPECT_EQ(web->text(), "8080");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (QLineEdit* edit : {port, clients, web}) {
        edit->setFocus();
        // Selecting everything first makes the typed digits replace the old number instead of
        // adding to it.
        edit->selectAll();
        // Of these four keys "-" and "x" are dropped, which leaves "8" and "0".
        QTest::keyClicks(edit, "-8x0");
        EXPECT_EQ(edit->text(), "80");  // digits only
    }
}

// The port must be from 1025 to 65535, the client limit from 1 to 64, the
// web port 0 or from 1025 to 65535; they are checked in that order, and a
// refusal takes no value.
TEST_F(NetworkDlgTest, PortsAndClientLimitAreRangeChecked) {
    struct Case {
        const char* port;
        const char* clients;
        const char* web;
        const char* message;  // nullptr: accepted
        const char* failing;  // the field that gets the focus
    };
    const char* const kPortRange = "Please enter an integer between 1025 and 65535.";
    const char* const kClientRange = "Please enter an integer between 1 and 64.";
    const char* const kWebRange = "Please enter 0 or an integer between 1025 and 65535.";
    const char* const kNoInteger = "Please enter an integer.";
    // Entries go in through setText, not the keyboard, so texts that typing would block, such as
    // "-2323" and "port", still reach the check on OK. The twenty-digit number exceeds even 64
    // bits and must give the range message, not the one for a missing integer. The limits are
    // tested from both sides: 1024 and 65536 fail, 1025 and 65535 pass.
    const Case cases[] = {
        {"1024", "8", "8080", kPortRange, "edit1017"},
        {"65536", "8", "8080", kPortRange, "edit1017"},
        {"0", "8", "8080", kPortRange, "edit1017"},
        {"-2323", "8", "8080", kPortRange, "edit1017"},
        {"99999999999999999999", "8", "8080", kPortRange, "edit1017"},
        {"", "8", "8080", kNoInteger, "edit1017"},
        {"port", "8", "8080", kNoInteger, "edit1017"},
        {"1025", "8", "8080", nullptr, nullptr},
        {"65535", "8", "8080", nullptr, nullptr},
        {"02323", "8", "8080", nullptr, nullptr},
        {"2323", "0", "8080", kClientRange, "edit1024"},
        {"2323", "65", "8080", kClientRange, "edit1024"},
        {"2323", "-1", "8080", kClientRange, "edit1024"},
        {"2323", "", "8080", kNoInteger, "edit1024"},
        {"1", "0", "1", kPortRange, "edit1017"},  // only the first failing field speaks
        {"2323", "1", "8080", nullptr, nullptr},
        {"2323", "64", "8080", nullptr, nullptr},
        {"2323", "8", "0", nullptr, nullptr},  // no page
        {"2323", "8", "1025", nullptr, nullptr},
        {"2323", "8", "65535", nullptr, nullptr},
        {"2323", "8", "2323", nullptr, nullptr},  // not checked against the listening port
        {"2323", "8", "1", kWebRange, "edit1026"},
        {"2323", "8", "80", kWebRange, "edit1026"},
        {"2323", "8", "1024", kWebRange, "edit1026"},
        {"2323", "8", "65536", kWebRange, "edit1026"},
        {"2323", "8", "-8080", kWebRange, "edit1026"},
        {"2323", "8", "", kNoInteger, "edit1026"},
        {"2323", "0", "80", kClientRange, "edit1024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " / " + c.clients + " / " + c.web);
        boxes.Clear();
        CAppSettingsNetworkDlg dialog;
        // These three values pass OK and are what a refused row must still return. The TLS port
        // stays 0 and the plain box stays ticked, so the rule that links the two does not
        // interfere with any row.
        dialog.SetListenPort(2323);
        dialog.SetMaxClients(8);
        dialog.SetWebPort(8080);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.findChild<QLineEdit*>("edit1017")->setText(c.port);
        dialog.findChild<QLineEdit*>("edit1024")->setText(c.clients);
        dialog.findChild<QLineEdit*>("edit1026")->setText(c.web);
        // Takes the focus off the number fields first, so finding it on the failing field
        // afterwards shows that the refusal moved it there.
        dialog.findChild<QPushButton*>("button2")->setFocus();
        QTest::mouseClick(dialog.findChild<QPushButton*>("button1"), Qt::LeftButton);
        if (c.message == nullptr) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // std::stoi reads decimal, so "02323" is expected as 2323, leading zero dropped.
            EXPECT_EQ(dialog.GetListenPort(), std::stoi(c.port));
            EXPECT_EQ(dialog.GetMaxClients(), std::stoi(c.clients));
            EXPECT_EQ(dialog.GetWebPort(), std::stoi(c.web));
            EXPECT_TRUE(boxes.Boxes().empty());
        } else {
            auto* failing = dialog.findChild<QLineEdit*>(c.failing);
            EXPECT_TRUE(dialog.isVisible());
            // A dialog that has not been closed still has the result 0, which equals Rejected, so
            // this only rules out acceptance; the visibility check shows that it stayed open.
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(boxes.Boxes(), (std::vector<MessageBoxRequest>{
                                         {c.message, "Halvane", MbIcon::Warning, MbButtons::Ok}}));
            EXPECT_EQ(QApplication::focusWidget(), failing);
            // The whole entry must be selected, ready to be typed over. For an empty field both
            // sides are empty.
            EXPECT_EQ(failing->selectedText(), failing->text());
            // All three getters are read whichever field failed, because a refusal at the web port
            // must not leave an already checked port or client limit behind.
            EXPECT_EQ(dialog.GetListenPort(), 2323);
            EXPECT_EQ(dialog.GetMaxClients(), 8);
            EXPECT_EQ(dialog.GetWebPort(), 8080);
        }
    }
}

// The TLS port is 0 or from 1025 to 65535; the plain port may be closed only
// when there is a TLS port; the fingerprint is shown as it is.
TEST_F(NetworkDlgTest, TlsPortPlainListenAndFingerprint) {
    // Thirty-two byte pairs, the length of a SHA-256 digest. The label must repeat the text
    // unchanged after its prefix.
    const std::string fingerprint =
        "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:"
        "45:67:89";
    // Port 0 appears with the box ticked and unticked, since only the second leaves no port for
    // clients. The last row breaks two rules at once, an empty field and an unticked box, and
    // expects only the integer message because the number is checked first.
    const struct {
        const char* tlsPort;
        bool plain;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {"0", true, nullptr},
        {"2324", true, nullptr},
        {"2324", false, nullptr},
        {"65535", false, nullptr},
        {"0", false, CAppSettingsNetworkDlg::kPlainNeededText},
        {"1024", true, "Please enter 0 or an integer between 1025 and 65535."},
        {"", false, "Please enter an integer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tlsPort) + (c.plain ? " plain" : " TLS only"));
        boxes.Clear();
        CAppSettingsNetworkDlg dialog;
        dialog.SetListenPort(2323);
        dialog.SetMaxClients(8);
        dialog.SetWebPort(8080);
        // 2325 occurs in no row, so an accepted row shows that the new port was taken and a
        // refused one that the old port was kept.
        dialog.SetTlsPort(2325);
        dialog.SetPlainListen(true);
        dialog.SetTlsFingerprint(fingerprint);
        EXPECT_EQ(dialog.findChild<QLabel*>("static1029")->text().toStdString(),
                  "Zertifikat SHA-256: " + fingerprint);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.findChild<QLineEdit*>("edit1027")->setText(c.tlsPort);
        // The box starts ticked, so in the refused rows that untick it GetPlainListen must still
        // return true although the widget shows otherwise.
        dialog.findChild<QCheckBox*>("check1028")->setChecked(c.plain);
        QTest::mouseClick(dialog.findChild<QPushButton*>("button1"), Qt::LeftButton);
        if (c.message == nullptr) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.GetTlsPort(), std::stoi(c.tlsPort));
            EXPECT_EQ(dialog.GetPlainListen(), c.plain);
            EXPECT_TRUE(boxes.Boxes().empty());
        } else {
            EXPECT_TRUE(dialog.isVisible());
            // Comparing the whole list also proves that just one box appeared.
            EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.message});
            EXPECT_EQ(dialog.GetTlsPort(), 2325);
            EXPECT_TRUE(dialog.GetPlainListen());
            EXPECT_EQ(dialog.GetListenPort(), 2323);
        }
    }
}

TEST_F(NetworkDlgTest, CancelKeepsThePort) {
    CAppSettingsNetworkDlg dialog;
    dialog.SetListenPort(2323);
    dialog.show();
    // Called after show(), so the setters are also used on a dialog that is already visible.
    dialog.SetMaxClients(8);
    dialog.SetWebPort(8080);
    // 4000, 2 and 0 would all be accepted by OK, so the old values below survive because of Cancel
    // and not because a check refused the entries.
    dialog.findChild<QLineEdit*>("edit1017")->setText("4000");
    dialog.findChild<QLineEdit*>("edit1024")->setText("2");
    dialog.findChild<QLineEdit*>("edit1026")->setText("0");
    QTest::mouseClick(dialog.findChild<QPushButton*>("button2"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.GetListenPort(), 2323);
    EXPECT_EQ(dialog.GetMaxClients(), 8);
    EXPECT_EQ(dialog.GetWebPort(), 8080);
}

}  // namespace
}  // namespace ostrel
