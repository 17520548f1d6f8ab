/*
 * Drives the dialog as a user would and checks what comes of it. The fixture's helpers find
 * controls by object name, fill them and click a button; the tests then compare the recorded
 * message boxes, the contents of the controls and the rows read back from the table. The table
 * lives in a SQLite file inside the fixture's temporary environment. Recorded boxes add up over
 * several presses, so tests that loop over cases clear the recorder before each press.
 */
#include "tools/usertest/kestrum_dlg.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/cp1252.h"
#include "platform/database.h"
#include "platform/message_box.h"
#include "server/users/password_hash.h"
#include "server/users/user_table_test_support.h"
#include "tests/support/temp_env.h"
#include "tests/support/typed_texts.h"

namespace ostrel {
namespace {

using Row = test::UserRow;
using test::AppendRows;
using test::ReadRows;

// GoogleTest builds a new fixture for each test, so no test sees another's rows or boxes. The data
// members depend on their order: m_file is made from m_env, and m_connect from m_file.
class KestrumDlgTest : public ::testing::Test {
protected:
    // The dialog passes no caption to its message boxes; this name is the caption that Box()
    // expects.
    void SetUp() override { SetApplicationName("Kestrum"); }

    // findChild searches the whole tree below the dialog, so controls nested in a group box are
    // found too. The object names are therefore part of what these tests rely on.
    QLineEdit* Edit(CKestrumDlg& dlg, const char* name) {
        auto* edit = dlg.findChild<QLineEdit*>(name);
        EXPECT_NE(edit, nullptr) << name;
        return edit;
    }
    QPushButton* Button(CKestrumDlg& dlg, const char* name) {
        auto* button = dlg.findChild<QPushButton*>(name);
        EXPECT_NE(button, nullptr) << name;
        return button;
    }
    QCheckBox* Check(CKestrumDlg& dlg) {
        auto* check = dlg.findChild<QCheckBox*>("check1003");
        EXPECT_NE(check, nullptr);
        return check;
    }
    // Sets all four controls of the add form, including the check box, so nothing is carried over
    // from an earlier case.
    void FillAdd(CKestrumDlg& dlg, const char* name, const char* password, const char* repeated,
                 bool admin = false) {
        Edit(dlg, "edit1006")->setText(QString::fromUtf8(name));
        Edit(dlg, "edit1001")->setText(QString::fromUtf8(password));
        Edit(dlg, "edit1002")->setText(QString::fromUtf8(repeated));
        Check(dlg)->setChecked(admin);
    }
    // click() runs the connected slot before it returns, so the box is recorded and the table
    // written by the time the caller checks them.
    void PressAdd(CKestrumDlg& dlg) { Button(dlg, "button1004")->click(); }
    void PressDelete(CKestrumDlg& dlg, const char* name) {
        Edit(dlg, "edit1007")->setText(QString::fromUtf8(name));
        Button(dlg, "button1005")->click();
    }
    // Builds the whole request, so comparing against it checks caption, icon and buttons as well
    // as the text. Tests that use Texts() compare the wording alone.
    static MessageBoxRequest Box(const std::string& text) {
        return {text, "Kestrum", MbIcon::Warning, MbButtons::Ok};
    }

    test::TempEnv m_env;
    std::string m_file = m_env.Path("user.db");
    std::string m_connect = test::SqliteConnect(m_file);
    MessageBoxRecorder m_boxes;
};

TEST_F(KestrumDlgTest, ShowsEveryControlWithItsText) {
    CKestrumDlg dlg(m_connect);
    // Showing the dialog activates its layouts; the positions compared further down mean nothing
    // before that.
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Kestrum");
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);

    std::vector<QString> groups;
    for (auto* group : dlg.findChildren<QGroupBox*>()) groups.push_back(group->title());
    // The comparison includes the order: the add group is created before the delete group.
    EXPECT_EQ(groups, (std::vector<QString>{QString::fromUtf8("Benutzer hinzufügen"),
                                            QString::fromUtf8("Bnutzer löschen")}));

    struct LabelCase {
        const char* field;
        const char* label;
    };
    for (const LabelCase& c : {LabelCase{"edit1006", "Benutzername"},
                               {"edit1001", "Passwort"},
                               {"edit1002", "Passwort (wdl)"},
                               {"check1003", "Administratorenrechte"},
                               {"edit1007", "Benutzername"}}) {
        QWidget* field = dlg.findChild<QWidget*>(c.field);
        ASSERT_NE(field, nullptr) << c.field;
        const QLabel* label = nullptr;
        for (auto* candidate : dlg.findChildren<QLabel*>()) {
            // Labels are looked up by buddy and not by text, because "Benutzername" appears in
            // both groups.
            if (candidate->buddy() == field) label = candidate;
        }
        ASSERT_NE(label, nullptr) << c.field;
        EXPECT_EQ(label->text(), QString::fromUtf8(c.label));
        // Every label stands to the left of its field.
        EXPECT_LT(label->mapTo(&dlg, QPoint(0, 0)).x(), field->mapTo(&dlg, QPoint(0, 0)).x())
            << c.field;
    }
    // The check box has no text of its own; its caption is a separate label on the left, like
    // those of the edit fields.
    EXPECT_EQ(Check(dlg)->text(), "");
    EXPECT_FALSE(Check(dlg)->isChecked());
    EXPECT_EQ(Edit(dlg, "edit1006")->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Edit(dlg, "edit1001")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Edit(dlg, "edit1002")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Edit(dlg, "edit1007")->echoMode(), QLineEdit::Normal);
    for (const char* name : {"edit1006", "edit1001", "edit1002", "edit1007"}) {
        EXPECT_EQ(Edit(dlg, name)->text(), "") << name;
    }
    EXPECT_EQ(Button(dlg, "button1004")->text(), "Benutzer eintragen");
    EXPECT_EQ(Button(dlg, "button1005")->text(), QString::fromUtf8("Benutzer löschen"));
    EXPECT_EQ(Button(dlg, "button1")->text(), "OK");
    EXPECT_TRUE(Button(dlg, "button1")->isDefault());
    EXPECT_EQ(Button(dlg, "button2")->text(), "Abbrechen");
}

// Each button gets its own dialog, since the first click already closes it and sets its result.
// Neither way out may show a message box.
TEST_F(KestrumDlgTest, OkAndCancelCloseTheDialog) {
    for (const auto& [button, result] :
         {std::pair{"button1", QDialog::Accepted}, std::pair{"button2", QDialog::Rejected}}) {
        CKestrumDlg dlg(m_connect);
        dlg.show();
        Button(dlg, button)->click();
        EXPECT_FALSE(dlg.isVisible()) << button;
        EXPECT_EQ(dlg.result(), result) << button;
    }
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

// Several cases break more than one rule at once, and the expected message shows which test comes
// first. An empty name with "pw" and "other" is reported as a missing name, not as a mismatch.
// Passwords are compared exactly, so a different capital or a trailing space is a mismatch.
TEST_F(KestrumDlgTest, AddRefusesInputInTheOrderOfItsTests) {
    struct Case {
        const char* name;
        const char* password;
        const char* repeated;
        const char* message;
    };
    const Case cases[] = {
        {"", "", "", "Sie müssen ein Benutzernamen eingeben!"},
        {"", "pw", "other", "Sie müssen ein Benutzernamen eingeben!"},
        {"anna", "", "", "Sie müssen ein Passwort eingeben!"},
        {"anna", "", "x", "Die Passworteingaben stimmen nicht überein!"},
        {"anna", "x", "", "Die Passworteingaben stimmen nicht überein!"},
        {"anna", "geheim", "Geheim", "Die Passworteingaben stimmen nicht überein!"},
        {"anna", "geheim", "geheim ", "Die Passworteingaben stimmen nicht überein!"},
        // The tool's own tests come before the character test.
        {"", "ł", "ł", "Sie müssen ein Benutzernamen eingeben!"},
        {"Łukasz", "x", "y", "Die Passworteingaben stimmen nicht überein!"},
    };
    // One dialog serves all cases, which also shows that a refusal leaves it usable for the next
    // press.
    CKestrumDlg dlg(m_connect);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.password + "/" + c.repeated);
        m_boxes.Clear();
        // The box is ticked because unticked is the state after a reset; only a tick can show that
        // the form was left alone.
        FillAdd(dlg, c.name, c.password, c.repeated, true);
        PressAdd(dlg);
        EXPECT_EQ(m_boxes.Boxes(), (std::vector<MessageBoxRequest>{Box(c.message)}));
        // The fields keep their contents.
        EXPECT_EQ(Edit(dlg, "edit1006")->text(), QString::fromUtf8(c.name));
        EXPECT_EQ(Edit(dlg, "edit1001")->text(), QString::fromUtf8(c.password));
        EXPECT_EQ(Edit(dlg, "edit1002")->text(), QString::fromUtf8(c.repeated));
        EXPECT_TRUE(Check(dlg)->isChecked());
    }
    // No refused press opened the data source.
    EXPECT_FALSE(std::filesystem::exists(m_file));
}

// Typed texts against the name and the two password fields (both carry the
// text, as they must agree): a refused text is named in a box and nothing is
// stored; a taken one is stored as typed, in normal form C.
TEST_F(KestrumDlgTest, AddRefusesTextsThatWindows1252CannotCarry) {
    CKestrumDlg dlg(m_connect);
    std::vector<Row> stored;
    std::size_t taken = 0;
    // The first pass puts each text in the name with the password "pw"; the second puts it in both
    // password fields with the name "anna". The repeated "anna" is no obstacle, as duplicate names
    // are accepted.
    for (const bool nameField : {true, false}) {
        for (const test::TypedText& t : test::AllTypedTexts()) {
            SCOPED_TRACE(std::string(nameField ? "name " : "passwords ") + t.text);
            m_boxes.Clear();
            const char* name = nameField ? t.text : "anna";
            const char* password = nameField ? "pw" : t.text;
            FillAdd(dlg, name, password, password);
            PressAdd(dlg);
            if (*t.refused != '\0') {
                EXPECT_EQ(m_boxes.Boxes(),
                          (std::vector<MessageBoxRequest>{Box(NonCp1252RefusalText(t.refused))}));
                EXPECT_EQ(Edit(dlg, "edit1006")->text(), QString::fromUtf8(name));
                EXPECT_EQ(Edit(dlg, "edit1001")->text(), QString::fromUtf8(password));
                // The table is not read after a refusal. A row stored by mistake would show at the
                // next accepted text, where the count would have grown by two instead of one.
                continue;
            }
            EXPECT_EQ(
                m_boxes.Texts(),
                (std::vector<std::string>{"Der Benutzer wurde in die Datenbank eingetragen!"}));
            const std::vector<Row> rows = ReadRows(m_connect);
            // Has to stop the test on failure, because rows.back() below needs at least one row.
            ASSERT_EQ(rows.size(), stored.size() + 1);
            // Stored in normal form C.
            EXPECT_EQ(rows.back().name, nameField ? t.Stored() : name);
            // The stored value is a hash and cannot be compared with the text, so the password is
            // verified against it, in the composed form that the dialog hashed.
            EXPECT_TRUE(VerifyPassword(rows.back().password, nameField ? password : t.Stored()));
            stored = rows;
            ++taken;
        }
    }
    EXPECT_EQ(stored.size(), taken);
}

// The name to delete is only looked up: a row stored with such a character
// earlier can still be removed.
TEST_F(KestrumDlgTest, DeleteTakesANameOutsideWindows1252) {
    // Written straight to the table, since the dialog itself would refuse this name. The password
    // "x" is no hash, which does not matter here: deletion looks at the name alone.
    AppendRows(m_connect, {{"Łukasz", "x", 0}});
    CKestrumDlg dlg(m_connect);
    PressDelete(dlg, "Łukasz");
    EXPECT_EQ(m_boxes.Texts(), (std::vector<std::string>{"Der Benutzer wurde gelöscht!"}));
    EXPECT_TRUE(ReadRows(m_connect).empty());
}

TEST_F(KestrumDlgTest, AddAppendsARecordWithAHashAndEmptiesTheForm) {
    CKestrumDlg dlg(m_connect);
    // Text in the other form must survive the add. The press reads it into its field and writes it
    // back, so it is still there when the add form has been emptied.
    Edit(dlg, "edit1007")->setText("bleibt");
    FillAdd(dlg, "Admin", "geheim", "geheim", true);
    PressAdd(dlg);
    EXPECT_EQ(m_boxes.Texts(),
              (std::vector<std::string>{"Der Benutzer wurde in die Datenbank eingetragen!"}));
    for (const char* name : {"edit1006", "edit1001", "edit1002"}) {
        EXPECT_EQ(Edit(dlg, name)->text(), "") << name;
    }
    EXPECT_FALSE(Check(dlg)->isChecked());
    EXPECT_EQ(Edit(dlg, "edit1007")->text(), "bleibt");

    // A name that exists is appended again; a blank name is a name.
    FillAdd(dlg, "Admin", "zweites", "zweites", false);
    PressAdd(dlg);
    FillAdd(dlg, " ", "Pässwort", "Pässwort", false);
    PressAdd(dlg);
    // The recorder is not cleared in this test, so the count covers all three presses.
    EXPECT_EQ(m_boxes.Texts().size(), 3u);

    const std::vector<Row> rows = ReadRows(m_connect);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "Admin");
    EXPECT_EQ(rows[0].rights, 1);
    // The plain password must not reach the table; the stored value has to be a hash that verifies
    // against it.
    EXPECT_NE(rows[0].password, "geheim");
    EXPECT_TRUE(IsPasswordHash(rows[0].password));
    EXPECT_TRUE(VerifyPassword(rows[0].password, "geheim"));
    EXPECT_EQ(rows[1].name, "Admin");
    EXPECT_EQ(rows[1].rights, 0);
    EXPECT_TRUE(VerifyPassword(rows[1].password, "zweites"));
    EXPECT_EQ(rows[2].name, " ");
    EXPECT_TRUE(VerifyPassword(rows[2].password, "Pässwort"));
}

// The two "dup" rows differ in password and rights, so the remaining rows show which of them was
// removed. The first press for "dup" takes the row "first", the second takes "second", and the
// third finds nothing. "admin" and "dup " match no row because case and trailing spaces count.
TEST_F(KestrumDlgTest, DeleteRemovesTheFirstExactMatchPerPress) {
    AppendRows(m_connect,
               {{"Admin", "a", 1}, {"dup", "first", 0}, {"carl", "c", 0}, {"dup", "second", 1}});
    CKestrumDlg dlg(m_connect);
    struct Press {
        const char* name;
        const char* message;
        std::vector<Row> remaining;
    };
    // The cases build on one another: each expects the table as the press before it left it, so
    // they cannot be reordered or run singly.
    const std::vector<Press> presses = {
        {"",
         "Eingabedaten sind ungültig!",
         {{"Admin", "a", 1}, {"dup", "first", 0}, {"carl", "c", 0}, {"dup", "second", 1}}},
        {"admin",
         "Der Benutzer ist nicht in der Datenbank eingetragen!",
         {{"Admin", "a", 1}, {"dup", "first", 0}, {"carl", "c", 0}, {"dup", "second", 1}}},
        {"dup ",
         "Der Benutzer ist nicht in der Datenbank eingetragen!",
         {{"Admin", "a", 1}, {"dup", "first", 0}, {"carl", "c", 0}, {"dup", "second", 1}}},
        {"dup",
         "Der Benutzer wurde gelöscht!",
         {{"Admin", "a", 1}, {"carl", "c", 0}, {"dup", "second", 1}}},
        {"dup", "Der Benutzer wurde gelöscht!", {{"Admin", "a", 1}, {"carl", "c", 0}}},
        {"dup",
         "Der Benutzer ist nicht in der Datenbank eingetragen!",
         {{"Admin", "a", 1}, {"carl", "c", 0}}},
        {"Admin", "Der Benutzer wurde gelöscht!", {{"carl", "c", 0}}},
        {"carl", "Der Benutzer wurde gelöscht!", {}},  // the last one
        {"carl", "Der Benutzer ist nicht in der Datenbank eingetragen!", {}},
    };
    for (const Press& press : presses) {
        SCOPED_TRACE(std::string("delete '") + press.name + "'");
        m_boxes.Clear();
        PressDelete(dlg, press.name);
        EXPECT_EQ(m_boxes.Boxes(), (std::vector<MessageBoxRequest>{Box(press.message)}));
        const bool deleted = std::string(press.message) == "Der Benutzer wurde gelöscht!";
        // The field is emptied only after a deletion; after a refusal or a failed search it still
        // holds the name as typed.
        EXPECT_EQ(Edit(dlg, "edit1007")->text(), deleted ? "" : QString::fromUtf8(press.name));
        EXPECT_EQ(ReadRows(m_connect), press.remaining);
    }
}

TEST_F(KestrumDlgTest, ProgramDataSourceIsUser) {
    // A data source "User" in this test's own odbc.ini (unixODBC finds the
    // user's file through the password database, not HOME; ODBCINI names it).
    const std::string ini = m_env.Path("odbc.ini");
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the driver manager reads it.
    std::ofstream(ini) << "[User]\nDriver=SQLite3\nDatabase=" << m_file << "\n";
    const char* old = std::getenv("ODBCINI");
    // Copied because setenv may invalidate the text that getenv returned; afterwards old only
    // tells whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("ODBCINI", ini.c_str(), 1);
    // The driver manager loads its installer library for reading data
    // sources and unloads it at exit, before the leak check; what that
    // library caches would then be reported under no name, and the sanitizer
    // run suppresses it by name. Keep it mapped.
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
    // Built without a connect string, so the default argument "DSN=User" is what gets tested.
    CKestrumDlg dlg;
    FillAdd(dlg, "anna", "pw", "pw");
    PressAdd(dlg);
    EXPECT_EQ(m_boxes.Texts(),
              (std::vector<std::string>{"Der Benutzer wurde in die Datenbank eingetragen!"}));
    // Reads the SQLite file through its own connect string instead of the data source name, which
    // shows that "User" led to this very file.
    const std::vector<Row> rows = ReadRows(m_connect);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "anna");
    // The environment belongs to the whole process, so later tests must find the variable as it
    // was, including not set at all.
    if (old) {
        setenv("ODBCINI", saved.c_str(), 1);
    } else {
        unsetenv("ODBCINI");
    }
}

// Failures of the data source are shown with the driver's text; the dialog
// stays open and the fields keep what was typed.
TEST_F(KestrumDlgTest, DataSourceFailuresAreShownAndTheDialogStaysOpen) {
    std::filesystem::create_directories(m_env.Path("dir"));
    // The 4096 bytes of "x" lack the header that SQLite expects at the start of a database file.
    std::ofstream(m_env.Path("garbage.db")) << std::string(4096, 'x');
    const std::string refusing = test::SqliteConnect(m_env.Path("refusing.db"));
    // The row has to go in before the triggers exist, as they refuse every insert. It also gives
    // the delete a match; without one the dialog would report an unknown user and the delete
    // trigger would never fire.
    AppendRows(refusing, {{"anna", "pw", 0}});
    {
        CDatabase db;
        db.OpenEx(refusing);
        // RAISE(ABORT) makes the statement fail with the given text, which the dialog should then
        // pass on in its box.
        db.ExecuteSQL(
            "CREATE TRIGGER refuse_insert BEFORE INSERT ON \"User\" "
            "BEGIN SELECT RAISE(ABORT, 'writing refused by trigger'); END");
        db.ExecuteSQL(
            "CREATE TRIGGER refuse_delete BEFORE DELETE ON \"User\" "
            "BEGIN SELECT RAISE(ABORT, 'deleting refused by trigger'); END");
    }
    struct Case {
        std::string what;
        std::string connect;
        std::string expectedPart;  // of the driver's text; "" = any
    };
    const std::vector<Case> cases = {
        {"no such data source", "DSN=OSTREL_NO_SUCH_SOURCE", "not found"},
        {"not a database", test::SqliteConnect(m_env.Path("garbage.db")), ""},
        {"folder instead of a file", test::SqliteConnect(m_env.Path("dir")), ""},
        {"write refused", refusing, "refused by trigger"},
    };
    // Texts that the dialog shows when the data source has worked. A failure must not appear as
    // one of them, above all not as an unknown user.
    const std::vector<std::string> normal = {
        "Der Benutzer wurde in die Datenbank eingetragen!", "Der Benutzer wurde gelöscht!",
        "Der Benutzer ist nicht in der Datenbank eingetragen!"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKestrumDlg dlg(c.connect);
        dlg.show();
        // The delete uses the same dialog after the failed add, which shows that a failure does
        // not block the next press.
        for (bool add : {true, false}) {
            m_boxes.Clear();
            if (add) {
                FillAdd(dlg, "anna", "pw", "pw", true);
                PressAdd(dlg);
            } else {
                PressDelete(dlg, "anna");
            }
            const std::vector<MessageBoxRequest> boxes = m_boxes.Boxes();
            ASSERT_EQ(boxes.size(), 1u) << (add ? "add" : "delete");
            EXPECT_EQ(boxes[0].caption, "Kestrum");
            EXPECT_EQ(boxes[0].icon, MbIcon::Warning);
            EXPECT_FALSE(boxes[0].text.empty());
            for (const std::string& text : normal) EXPECT_NE(boxes[0].text, text);
            EXPECT_NE(boxes[0].text.find(c.expectedPart), std::string::npos) << boxes[0].text;
            EXPECT_TRUE(dlg.isVisible());
            if (add) {
                EXPECT_EQ(Edit(dlg, "edit1006")->text(), "anna");
                EXPECT_TRUE(Check(dlg)->isChecked());
            } else {
                EXPECT_EQ(Edit(dlg, "edit1007")->text(), "anna");
            }
        }
    }
    // Still the single row from the start: the refused insert added nothing and the refused delete
    // removed nothing.
    EXPECT_EQ(ReadRows(refusing), (std::vector<Row>{{"anna", "pw", 0}}));
}

}  // namespace
}  // namespace ostrel
