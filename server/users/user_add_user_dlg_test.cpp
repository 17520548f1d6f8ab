/*
 * Drives the real dialog by typing into its controls and clicking its buttons, then looks at the
 * recorded message boxes, the dialog result and the getters. A table of cases covers the form
 * rules in both modes, and separate tests cover characters outside Windows-1252, the order of the
 * checks and cancelling. The dialog only asks whether a name exists and stores nothing, so one set
 * of databases can serve many dialogs within a test.
 */
#include "server/users/user_add_user_dlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>

#include "common/cp1252.h"
#include "server/users/user_dialog_test_support.h"
#include "tests/support/typed_texts.h"

namespace ostrel {
namespace {

using test::Child;
using test::Click;
using test::ClickAndWait;
using test::CoreFixture;
using test::Type;

// The texts are written out again rather than shared with the dialog, so an accidental change of
// wording there fails here.
constexpr const char* kNoName = "Bitte geben Sie einen Benutzernamen an!!";
constexpr const char* kNoPassword = "Bitte geben Sie ein Passwort an!!";
constexpr const char* kDiffer =
    "Die Passwortangaben stimmen nicht überein\nBitte Passworteingabe wiederholen!!";
constexpr const char* kExists = "Der angegebene Benutzername existiert bereits!!";

class UserAddUserDlgTest : public ::testing::Test {
protected:
    // The member f is constructed before this body runs, so its core is ready to take the user.
    // "Admin" is the existing name that the duplicate case collides with.
    UserAddUserDlgTest() { f.core.GetUserManager().AddUser("Admin", "geheim", 1); }
    CoreFixture f;
};

TEST_F(UserAddUserDlgTest, AddModeShowsItsControls) {
    CUserAddUserDlg dialog(f.core);
    EXPECT_EQ(dialog.windowTitle(), "Neuer Benutzer");
    QStringList groups;
    for (QGroupBox* group : dialog.findChildren<QGroupBox*>()) groups << group->title();
    EXPECT_EQ(groups, QStringList({"Benutzer", "Passwort", "Rechte"}));
    QStringList labels;
    // QFormLayout creates these labels from the row texts. Comparing the complete list also
    // catches an extra or a missing row.
    for (QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    EXPECT_EQ(labels, QStringList({"Benutzername", "Passwort", "Passwort (wdh)"}));
    EXPECT_TRUE(Child<QLineEdit>(dialog, "edit1004").isEnabled());
    EXPECT_EQ(Child<QLineEdit>(dialog, "edit1004").echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Child<QLineEdit>(dialog, "edit1005").echoMode(), QLineEdit::Password);
    EXPECT_EQ(Child<QLineEdit>(dialog, "edit1006").echoMode(), QLineEdit::Password);
    auto& check = Child<QCheckBox>(dialog, "check1007");
    EXPECT_EQ(check.text(), "Administratorrechte");
    EXPECT_FALSE(check.isTristate());
    EXPECT_FALSE(check.isChecked());
    EXPECT_EQ(Child<QPushButton>(dialog, "button1").text(), "OK");
    EXPECT_TRUE(Child<QPushButton>(dialog, "button1").isDefault());
    EXPECT_EQ(Child<QPushButton>(dialog, "button2").text(), "Abbrechen");
}

TEST_F(UserAddUserDlgTest, ChangeModeDisablesTheNameAndLeavesThePasswordsEmpty) {
    CUserAddUserDlg dialog(f.core);
    dialog.SetChangeMode(true);
    dialog.SetUserName("Admin");
    dialog.SetAccessRightsCheck(1);
    EXPECT_EQ(dialog.windowTitle(), "Benutzer ändern");
    EXPECT_FALSE(Child<QLineEdit>(dialog, "edit1004").isEnabled());
    EXPECT_EQ(Child<QLineEdit>(dialog, "edit1004").text(), "Admin");
    // Empty password fields matter here: text left in them would be taken as a new password on OK.
    EXPECT_EQ(Child<QLineEdit>(dialog, "edit1005").text(), "");
    EXPECT_EQ(Child<QLineEdit>(dialog, "edit1006").text(), "");
    EXPECT_TRUE(Child<QCheckBox>(dialog, "check1007").isChecked());
}

TEST_F(UserAddUserDlgTest, SetPasswordFillsBothFields) {
    CUserAddUserDlg dialog(f.core);
    dialog.SetPassword("abc");
    EXPECT_EQ(Child<QLineEdit>(dialog, "edit1005").text(), "abc");
    EXPECT_EQ(Child<QLineEdit>(dialog, "edit1006").text(), "abc");
}

struct FormCase {
    const char* label;
    bool changeMode;
    std::string name;
    std::string password;
    std::string repeat;
    bool check;
    const char* message;  // nullptr: the form closes with OK
    // What GetNewPassword must answer after acceptance; not looked at when message is set.
    std::optional<std::string> newPassword;
};

// Inherits the fixture, so each case gets its own databases with "Admin" as a stored user.
class UserFormRules : public UserAddUserDlgTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(UserFormRules, FirstFailingTestShowsItsMessage) {
    const FormCase& c = GetParam();
    CUserAddUserDlg dialog(f.core);
    dialog.SetChangeMode(c.changeMode);
    Type(dialog, "edit1004", c.name);
    Type(dialog, "edit1005", c.password);
    Type(dialog, "edit1006", c.repeat);
    Child<QCheckBox>(dialog, "check1007").setChecked(c.check);
    // In add mode the outcome is known only after the user worker has answered, so the click has
    // to wait before anything is checked.
    ClickAndWait(f.core, dialog, "button1");
    if (c.message != nullptr) {
        // Compares the whole list of boxes, so a second box from a later rule would fail the case
        // too.
        EXPECT_EQ(f.boxes.Boxes(), std::vector<MessageBoxRequest>(
                                       {{c.message, "Fehler", MbIcon::Error, MbButtons::Ok}}));
        // A dialog that was never closed also has a result other than Accepted; this line shows
        // only that OK did not go through.
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // The fields stay as they were.
        EXPECT_EQ(Child<QLineEdit>(dialog, "edit1005").text().toStdString(), c.password);
        EXPECT_EQ(Child<QLineEdit>(dialog, "edit1006").text().toStdString(), c.repeat);
        return;
    }
    EXPECT_TRUE(f.boxes.Boxes().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetUserName(), c.name);
    EXPECT_EQ(dialog.GetPassword(), c.password);
    // The check box comes back as 1 or 0, the form in which AddUser takes its rights in this
    // fixture.
    EXPECT_EQ(dialog.GetAccessRightsCheck(), c.check ? 1 : 0);
    EXPECT_EQ(dialog.GetNewPassword(), c.newPassword);
}

// Cases that could surprise: "admin" and "Admin " are accepted beside the stored "Admin", so the
// lookup respects case and trailing blanks. A name of three blanks with a password of one blank is
// accepted as well. In a change, two empty passwords are accepted and yield std::nullopt, while a
// filled repeat field alone is refused with the message for a missing password.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserFormRules,
    ::testing::Values(
        FormCase{"AddNoName", false, "", "", "x", false, kNoName, {}},
        FormCase{"AddNoPassword", false, "Otto", "", "", false, kNoPassword, {}},
        FormCase{"AddRepeatOnly", false, "Otto", "", "x", false, kNoPassword, {}},
        FormCase{"AddDiffer", false, "Otto", "abc", "abd", false, kDiffer, {}},
        FormCase{"AddExists", false, "Admin", "abc", "abc", true, kExists, {}},
        FormCase{"AddOtherCase", false, "admin", "abc", "abc", false, nullptr, "abc"},
        FormCase{"AddBlanks", false, "   ", " ", " ", true, nullptr, " "},
        FormCase{"AddTrailingBlank", false, "Admin ", "abc", "abc", false, nullptr, "abc"},
        FormCase{"ChangeUntouched", true, "Admin", "", "", true, nullptr, std::nullopt},
        FormCase{"ChangeRepeatOnly", true, "Admin", "", "neu", true, kNoPassword, {}},
        FormCase{"ChangePasswordOnly", true, "Admin", "neu", "", true, kDiffer, {}},
        FormCase{"ChangeDiffer", true, "Admin", "neu", "Neu", true, kDiffer, {}},
        FormCase{"ChangeNew", true, "Admin", "neu", "neu", false, nullptr, "neu"}),
    [](const auto& info) { return std::string(info.param.label); });

// Typed texts against each field that reaches the table or the wire. Both
// password fields carry the text (they must agree); a refused form shows the
// character in the box and stays open, a taken text comes back byte for byte.
// Typed text is brought to normal form C first: a letter typed with a
// combining accent is taken and stored composed; what Windows-1252 still
// cannot carry is refused, naming its first such character.
TEST_F(UserAddUserDlgTest, TextsOutsideWindows1252AreRefusedInEachField) {
    // Passwords stands for both fields at once: different texts would stop at the mismatch test
    // before any character is examined.
    enum class Field { Name, Passwords };
    for (const bool changeMode : {false, true}) {
        for (const Field field : {Field::Name, Field::Passwords}) {
            if (changeMode && field == Field::Name) continue;  // not typed in a change
            for (const test::TypedText& t : test::AllTypedTexts()) {
                SCOPED_TRACE(std::string(changeMode ? "change " : "add ") +
                             (field == Field::Name ? "name " : "passwords ") + t.text);
                // The recorder lives as long as the fixture, so boxes from the previous round
                // would otherwise be counted again.
                f.boxes.Clear();
                // The field not under test gets plain ASCII, so a refusal can come only from the
                // text being tried. "Neu" stays free in every round because accepting the form
                // adds no user.
                const std::string name = field == Field::Name ? t.text : "Neu";
                const std::string password = field == Field::Passwords ? t.text : "pw";
                CUserAddUserDlg dialog(f.core);
                dialog.SetChangeMode(changeMode);
                Type(dialog, "edit1004", changeMode ? "Admin" : name);
                Type(dialog, "edit1005", password);
                Type(dialog, "edit1006", password);
                ClickAndWait(f.core, dialog, "button1");
                // An empty refused text marks an input that the form must take.
                if (*t.refused != '\0') {
                    EXPECT_EQ(f.boxes.Boxes(), std::vector<MessageBoxRequest>(
                                                   {{NonCp1252RefusalText(t.refused), "Fehler",
                                                     MbIcon::Error, MbButtons::Ok}}));
                    EXPECT_NE(dialog.result(), QDialog::Accepted);
                    // The refused field still holds the text as typed: normalisation works on
                    // copies and is not written back to the controls.
                    EXPECT_EQ(Child<QLineEdit>(dialog, "edit1005").text().toStdString(), password);
                    continue;
                }
                EXPECT_TRUE(f.boxes.Boxes().empty());
                EXPECT_EQ(dialog.result(), QDialog::Accepted);
                if (!changeMode) {
                    // Stored() is the expected text after normalisation, which can differ in bytes
                    // from what was typed.
                    EXPECT_EQ(dialog.GetUserName(), field == Field::Name ? t.Stored() : name);
                }
                // In the name rounds this is the plain "pw"; in the password rounds it is the
                // normalised text.
                EXPECT_EQ(dialog.GetNewPassword(),
                          field == Field::Passwords ? std::string(t.Stored()) : password);
            }
        }
    }
}

// The form's own tests come first; the character test comes before the
// duplicate lookup, so a refused name is reported as such even when a user
// of that name was stored by another program.
TEST_F(UserAddUserDlgTest, CharacterTestSitsBetweenTheFormTestsAndTheLookup) {
    // Added through the manager, past the dialog's character test. With this user present, a
    // lookup made too early would answer that the name exists; without it, both orders would give
    // the same box.
    f.core.GetUserManager().AddUser("Łukasz", "x", 0);
    const std::string refusal = NonCp1252RefusalText("ł");
    struct Case {
        const char* name;
        const char* password;
        const char* repeat;
        std::string message;
    };
    // The first three rows break a form rule and the character rule together, and the form rule
    // must win: "ł" against "l" is reported as a mismatch, not as a refused character. The
    // "Łukasz" row sets the character rule against the lookup, and the last row breaks the
    // character rule alone.
    const Case cases[] = {
        {"", "ł", "ł", kNoName},         {"Otto", "", "ł", kNoPassword},
        {"Otto", "ł", "l", kDiffer},     {"Łukasz", "pw", "pw", NonCp1252RefusalText("Ł")},
        {"Otto", "pwł", "pwł", refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.password + "/" + c.repeat);
        f.boxes.Clear();
        CUserAddUserDlg dialog(f.core);
        Type(dialog, "edit1004", c.name);
        Type(dialog, "edit1005", c.password);
        Type(dialog, "edit1006", c.repeat);
        ClickAndWait(f.core, dialog, "button1");
        // One text in the list means that checking stopped at the first failure.
        EXPECT_EQ(f.boxes.Texts(), std::vector<std::string>{c.message});
    }
}

TEST_F(UserAddUserDlgTest, CancelDiscardsEverything) {
    CUserAddUserDlg dialog(f.core);
    Type(dialog, "edit1004", "Otto");
    Type(dialog, "edit1005", "a");
    Type(dialog, "edit1006", "a");
    // A plain click is enough, since cancelling starts no lookup to wait for.
    Click(dialog, "button2");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The typed name never reached the getter, because the members are filled only when OK is
    // accepted.
    EXPECT_EQ(dialog.GetUserName(), "");
    EXPECT_TRUE(f.boxes.Boxes().empty());
}

}  // namespace
}  // namespace ostrel
