/*
 * Drives the login dialog through its fields and buttons against a real user manager, and checks
 * the result, the message boxes and the log. Tests that press OK use ClickAndWait, because the
 * verdict comes from the user worker; "Abbrechen" needs only Click. The boxes and log lines are
 * recorded by the fixture f, so a test clears the boxes or takes a copy of the log before the step
 * it wants to judge alone.
 */
#include "server/users/user_login_dlg.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "server/users/user_dialog_test_support.h"
#include "tests/support/typed_texts.h"

namespace ostrel {
namespace {

using test::Child;
using test::Click;
using test::ClickAndWait;
using test::CoreFixture;
using test::Type;

// GoogleTest builds the fixture anew for each test, so each starts with the same two users. Admin
// has rights 1; Otto has rights 0 and is refused even with his correct password.
class UserLoginDlgTest : public ::testing::Test {
protected:
    UserLoginDlgTest() {
        f.core.GetUserManager().AddUser("Admin", "geheim", 1);
        f.core.GetUserManager().AddUser("Otto", "otto", 0);
    }
    CoreFixture f;
};

TEST_F(UserLoginDlgTest, ShowsItsControls) {
    CUserLoginDlg dialog(f.core);
    EXPECT_EQ(dialog.windowTitle(), "Login");
    QStringList labels;
    for (QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("Benutzer-Name"));
    EXPECT_TRUE(labels.contains("Kennwort"));
    QStringList groups;
    for (QGroupBox* group : dialog.findChildren<QGroupBox*>()) groups << group->title();
    EXPECT_EQ(groups, QStringList({"Benutzer-Daten"}));
    EXPECT_EQ(Child<QLineEdit>(dialog, "edit1022").echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Child<QLineEdit>(dialog, "edit1023").echoMode(), QLineEdit::Password);
    EXPECT_EQ(Child<QPushButton>(dialog, "button1").text(), "OK");
    EXPECT_TRUE(Child<QPushButton>(dialog, "button1").isDefault());
    EXPECT_EQ(Child<QPushButton>(dialog, "button2").text(), "Abbrechen");
    EXPECT_EQ(dialog.GetUserName(), "");
    EXPECT_EQ(dialog.GetPassword(), "");
}

// Wrong password, a user without administrator rights, an unknown name, a
// name differing in case: each is logged at priority 2 with the name only
// and shown in one box; the dialog stays open. Then the right login closes it.
TEST_F(UserLoginDlgTest, RefusesUntilAnAdministratorLogsIn) {
    CUserLoginDlg dialog(f.core);
    int accepted = 0;
    // Counts the signal as well as reading result() later, so that an acceptance during the
    // refused attempts cannot go unnoticed.
    QObject::connect(&dialog, &QDialog::accepted, [&] { ++accepted; });
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Admin", "falsch"}, {"Otto", "otto"}, {"admin", "geheim"}, {"Niemand", ""}};
    for (const auto& [name, password] : refused) {
        Type(dialog, "edit1022", name);
        Type(dialog, "edit1023", password);
        ClickAndWait(f.core, dialog, "button1");
    }
    EXPECT_EQ(accepted, 0);
    const MessageBoxRequest box{"Login-Daten sind ungültig!!", "Fehler", MbIcon::Error,
                                MbButtons::Ok};
    // One identical box per attempt, four in all: the dialog does not tell the user which of the
    // reasons applied.
    EXPECT_EQ(f.boxes.Boxes(), std::vector<MessageBoxRequest>(refused.size(), box));
    std::vector<std::pair<std::string, int>> expected;
    for (const auto& attempt : refused) {
        expected.emplace_back("Anmeldeversuch fehlgeschlagen: " + attempt.first, 2);
    }
    auto lines = f.EventLines();
    // The fixture's AddUser calls have logged lines of their own, so only the last four, one per
    // attempt, are compared.
    lines.erase(lines.begin(), lines.end() - static_cast<long>(refused.size()));
    EXPECT_EQ(lines, expected);
    for (const auto& [message, priority] : f.LogLines()) {
        // "falsch" occurs in no user name and no message text used here, so a hit could only be
        // the typed password.
        EXPECT_EQ(message.find("falsch"), std::string::npos) << message;
    }
    // The fields stay as they were after a refusal.
    EXPECT_EQ(Child<QLineEdit>(dialog, "edit1022").text(), "Niemand");

    Type(dialog, "edit1022", "Admin");
    Type(dialog, "edit1023", "geheim");
    // Removes the four refusal boxes, so that the check for an empty list below covers the
    // successful attempt only.
    f.boxes.Clear();
    ClickAndWait(f.core, dialog, "button1");
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(f.boxes.Boxes().empty());
    EXPECT_EQ(dialog.GetUserName(), "Admin");
    EXPECT_EQ(dialog.GetPassword(), "geheim");
}

// A name and password typed with combining accents are compared in normal
// form C, the form in which they are stored: "Jose" + U+0301 logs in as
// "José".
TEST_F(UserLoginDlgTest, TypedAccentsAreComposedBeforeTheCheck) {
    for (const test::TypedText& t : test::kComposedTexts) {
        if (*t.refused != '\0') continue;  // no composed letter to store
        SCOPED_TRACE(t.name);
        // The stored form serves as both name and password, with rights 1, so the login passes
        // only if both typed fields were composed.
        f.core.GetUserManager().AddUser(t.Stored(), t.Stored(), 1);
        f.boxes.Clear();
        // A new dialog for each text, so that an earlier acceptance cannot satisfy the checks of a
        // later round.
        CUserLoginDlg dialog(f.core);
        Type(dialog, "edit1022", t.text);
        Type(dialog, "edit1023", t.text);
        ClickAndWait(f.core, dialog, "button1");
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(f.boxes.Boxes().empty());
        EXPECT_EQ(dialog.GetUserName(), t.Stored());
        EXPECT_EQ(dialog.GetPassword(), t.Stored());
    }
}

TEST_F(UserLoginDlgTest, CancelEndsWithRejectedAndLogsNothing) {
    const auto before = f.LogLines();
    CUserLoginDlg dialog(f.core);
    int rejected = 0;
    QObject::connect(&dialog, &QDialog::rejected, [&] { ++rejected; });
    // A valid login is typed, so that only the choice of button decides the outcome.
    Type(dialog, "edit1022", "Admin");
    Type(dialog, "edit1023", "geheim");
    Click(dialog, "button2");
    EXPECT_EQ(rejected, 1);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.GetUserName(), "");
    EXPECT_EQ(f.LogLines(), before);
    EXPECT_TRUE(f.boxes.Boxes().empty());
}

TEST_F(UserLoginDlgTest, ClosedUserDatabaseRefusesEveryLogin) {
    f.core.CloseDatabases();
    CUserLoginDlg dialog(f.core);
    Type(dialog, "edit1022", "Admin");
    Type(dialog, "edit1023", "geheim");
    ClickAndWait(f.core, dialog, "button1");
    // The dialog is still open, so the test is that it was not accepted rather than that it was
    // rejected.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // A closed database makes the check answer false, not fail with an error: the box is the
    // ordinary refusal.
    EXPECT_EQ(f.boxes.Texts(), std::vector<std::string>{"Login-Daten sind ungültig!!"});
}

}  // namespace
}  // namespace ostrel
