/*
 * Presses the buttons of the user list against a real user manager and checks the rows, the stored
 * users, the log and the message boxes. Requests are answered by a worker, so tests call Settle
 * after building a dialog and after a click that may start a request. The add and change form is
 * modal: a FormRunner must exist before the click that opens it, and fills it in and closes it.
 * The fixture adds Admin, Otto and Eva in this order, which makes them rows 0, 1 and 2 of a newly
 * filled list.
 */
#include "server/users/user_management_dlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <functional>

#include "platform/database.h"
#include "server/context/modal_runner.h"
#include "server/users/user_add_user_dlg.h"
#include "server/users/user_dialog_test_support.h"
#include "server/users/user_manager.h"
#include "server/users/user_tab.h"

namespace ostrel {
namespace {

using test::Child;
using test::Click;
using test::CoreFixture;
using test::Type;

using Row = std::pair<std::string, std::string>;  // name, column "Passwort"

// Reads the name and the password column of each row as shown, and checks on the way that column 0
// is empty. Call it after Settle, since the rows arrive only with the worker's answer.
std::vector<Row> Rows(CUserManagementDlg& dialog) {
    auto& list = Child<QTableWidget>(dialog, "list1000");
    std::vector<Row> rows;
    for (int r = 0; r < list.rowCount(); ++r) {
        EXPECT_EQ(list.item(r, 0)->text(), "");
        rows.emplace_back(list.item(r, 1)->text().toStdString(),
                          list.item(r, 2)->text().toStdString());
    }
    return rows;
}

// Waits until what the dialog asked of the workers has been answered and
// what the answers started (the change form) has run.
void Settle(CoreFixture& f) {
    // The first wait covers the request already made. processEvents then runs the change form
    // which that answer has queued, and an OK in the form sends a write, which the second wait
    // covers.
    f.core.WaitIdle();
    QCoreApplication::processEvents();
    f.core.WaitIdle();
}

// Selects through the view, so that the dialog's own selection handler sets the mark, as a click
// on the row would.
void Mark(CUserManagementDlg& dialog, int row) {
    Child<QTableWidget>(dialog, "list1000").selectRow(row);
}

// Runs every CUserAddUserDlg through fill (which fills it and presses a
// button) and counts the showings.
class FormRunner {
public:
    // The callback captures this, so the runner has to stay where it was built for as long as
    // m_scope is installed. It is meant to live as a local of one test.
    explicit FormRunner(std::function<void(CUserAddUserDlg&)> fill)
        : m_scope([this, fill = std::move(fill)](QDialog& dialog) {
              auto* form = qobject_cast<CUserAddUserDlg*>(&dialog);
              EXPECT_NE(form, nullptr);
              // EXPECT_NE records the failure but does not stop, so this return keeps a null form
              // from being used.
              if (form == nullptr) return int(QDialog::Rejected);
              ++shown;
              fill(*form);
              // An OK that asks the user worker is answered first.
              EXPECT_TRUE(test::WaitUntil([form] { return !form->IsWaiting(); }));
              // Set by the button that fill pressed; it becomes what RunModal returns to the
              // dialog under test.
              return form->result();
          }) {}
    int shown = 0;

private:
    ScopedModalRunner m_scope;
};

// The users' rights are 1, 0 and 2: an administrator, a user without rights, and a value above 1
// that the change form still has to show as a checked box.
class UserManagementDlgTest : public ::testing::Test {
protected:
    UserManagementDlgTest() {
        f.core.GetUserManager().AddUser("Admin", "geheim", 1);
        f.core.GetUserManager().AddUser("Otto", "otto", 0);
        f.core.GetUserManager().AddUser("Eva", "eva", 2);
    }
    // Compares the newest event line, text and priority 0 together. An empty log gives false
    // instead of reading back() of an empty vector.
    bool LoggedLast(const std::string& line) {
        const auto lines = f.EventLines();
        return !lines.empty() && lines.back() == std::make_pair(line, 0);
    }
    CoreFixture f;
};

TEST_F(UserManagementDlgTest, OpensWithTheUsersOfTheTable) {
    CUserManagementDlg dialog(f.core);
    // The constructor only asks for the rows; without this wait the list would still be empty.
    Settle(f);
    EXPECT_EQ(dialog.windowTitle(), "Benutzerverwaltung");
    auto& list = Child<QTableWidget>(dialog, "list1000");
    EXPECT_EQ(list.columnCount(), 3);
    const std::vector<std::pair<QString, int>> columns = {
        {"", 25}, {"Name", 125}, {"Passwort", 110}};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(list.horizontalHeaderItem(c)->text(), columns[c].first);
        EXPECT_EQ(list.columnWidth(c), columns[c].second);
    }
    EXPECT_FALSE(list.horizontalHeader()->sectionsClickable());
    EXPECT_TRUE(list.showGrid());
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    // The order is that in which the fixture added the users, and the password column shows the
    // same mask for all three.
    EXPECT_EQ(Rows(dialog),
              std::vector<Row>({{"Admin", "********"}, {"Otto", "********"}, {"Eva", "********"}}));
    EXPECT_EQ(dialog.GetSelectionMark(), -1);
    const std::vector<std::pair<const char*, QString>> buttons = {{"button1001", "Neu"},
                                                                  {"button1002", "Löschen"},
                                                                  {"button1003", "Ändern"},
                                                                  {"button1", "OK"}};
    for (const auto& [name, text] : buttons)
        EXPECT_EQ(Child<QPushButton>(dialog, name).text(), text);
    EXPECT_TRUE(Child<QPushButton>(dialog, "button1").isDefault());
}

TEST_F(UserManagementDlgTest, DeleteAndChangeNeedAMarkedRow) {
    CUserManagementDlg dialog(f.core);
    Settle(f);
    // Leaves any form unanswered. It is here for its counter, which has to stay at 0 because the
    // missing mark stops both handlers first.
    FormRunner runner([](CUserAddUserDlg&) {});
    Click(dialog, "button1002");
    Settle(f);
    Click(dialog, "button1003");
    Settle(f);
    const MessageBoxRequest box{"Bitte markieren Sie zuerst einen Benutzer!!", "Fehler",
                                MbIcon::Error, MbButtons::Ok};
    // Two equal boxes, one from "Löschen" and one from "Ändern", since both handlers go through
    // the same check of the mark.
    EXPECT_EQ(f.boxes.Boxes(), std::vector<MessageBoxRequest>({box, box}));
    EXPECT_EQ(runner.shown, 0);
    EXPECT_EQ(Rows(dialog).size(), 3u);
}

TEST_F(UserManagementDlgTest, NewAppendsTheRowAndStoresTheUser) {
    CUserManagementDlg dialog(f.core);
    Settle(f);
    FormRunner runner([](CUserAddUserDlg& form) {
        EXPECT_EQ(form.windowTitle(), "Neuer Benutzer");
        Type(form, "edit1004", "otto");  // differs from "Otto" in case only
        Type(form, "edit1005", "pw1");
        Type(form, "edit1006", "pw1");
        Child<QCheckBox>(form, "check1007").setChecked(true);
        Click(form, "button1");
    });
    Click(dialog, "button1001");
    Settle(f);
    EXPECT_EQ(runner.shown, 1);
    EXPECT_EQ(Rows(dialog).back(), Row("otto", "********"));
    EXPECT_EQ(Rows(dialog).size(), 4u);
    // Both names must pass with their own passwords. This shows that "otto" was stored as a second
    // user and did not replace "Otto".
    EXPECT_TRUE(
        f.core.GetUserManager().CheckUser("otto", "pw1", CHECK_ADMINRIGHTS | CHECK_PASSWORD));
    EXPECT_TRUE(f.core.GetUserManager().CheckUser("Otto", "otto", CHECK_PASSWORD));
    EXPECT_TRUE(LoggedLast("Neuer Benutzer hinzugefügt: otto"));
    EXPECT_TRUE(f.boxes.Boxes().empty());
}

TEST_F(UserManagementDlgTest, NewCancelledChangesNothing) {
    CUserManagementDlg dialog(f.core);
    Settle(f);
    // Copied after the list is filled, so that the lines logged by the fixture's set-up are on
    // both sides of the comparison.
    const auto logBefore = f.LogLines();
    FormRunner runner([](CUserAddUserDlg& form) {
        Type(form, "edit1004", "Neu");
        Click(form, "button2");
    });
    Click(dialog, "button1001");
    Settle(f);
    EXPECT_EQ(runner.shown, 1);
    EXPECT_EQ(Rows(dialog).size(), 3u);
    // Rights of 0 come back for an unknown name just as for a user without rights, so it is the
    // CheckUser call below that proves no record was stored.
    EXPECT_EQ(f.core.GetUserManager().GetAccessRights("Neu"), 0);
    EXPECT_FALSE(f.core.GetUserManager().CheckUser("Neu", "", CHECK_USERNAME));
    EXPECT_EQ(f.LogLines(), logBefore);
}

TEST_F(UserManagementDlgTest, DeleteAnsweredNoKeepsEverything) {
    CUserManagementDlg dialog(f.core);
    Settle(f);
    Mark(dialog, 1);
    // Queued before the click, because the confirmation box is answered while the click is being
    // handled.
    f.boxes.QueueAnswer(MbResult::No);
    Click(dialog, "button1002");
    Settle(f);
    EXPECT_EQ(f.boxes.Boxes(),
              std::vector<MessageBoxRequest>(
                  {{"Sind Sie sicher?", "Frage", MbIcon::Question, MbButtons::YesNo}}));
    EXPECT_EQ(Rows(dialog).size(), 3u);
    EXPECT_TRUE(f.core.GetUserManager().CheckUser("Otto", "", CHECK_USERNAME));
    // OnDelete returns before it touches the row, so the mark stays and another click would ask
    // about the same user.
    EXPECT_EQ(dialog.GetSelectionMark(), 1);
}

TEST_F(UserManagementDlgTest, DeleteRemovesRowAndUser) {
    CUserManagementDlg dialog(f.core);
    Settle(f);
    Mark(dialog, 1);
    // No answer is queued this time and the delete goes ahead, so the recorded boxes answer this
    // question with Yes by default.
    Click(dialog, "button1002");
    Settle(f);
    // Only the confirmation was shown; a failed delete would have added an error box.
    EXPECT_EQ(f.boxes.Texts(), std::vector<std::string>{"Sind Sie sicher?"});
    EXPECT_EQ(Rows(dialog), std::vector<Row>({{"Admin", "********"}, {"Eva", "********"}}));
    EXPECT_FALSE(f.core.GetUserManager().CheckUser("Otto", "", CHECK_USERNAME));
    EXPECT_TRUE(LoggedLast("Benutzer gelöscht: Otto"));
    // The mark is cleared: a second "Löschen" asks for a row first.
    EXPECT_EQ(dialog.GetSelectionMark(), -1);
    f.boxes.Clear();
    Click(dialog, "button1002");
    Settle(f);
    EXPECT_EQ(f.boxes.Texts(),
              std::vector<std::string>{"Bitte markieren Sie zuerst einen Benutzer!!"});
}

TEST_F(UserManagementDlgTest, DeleteOfAdminRemovesOnlyTheRow) {
    {
        CUserManagementDlg dialog(f.core);
        Settle(f);
        Mark(dialog, 0);
        // Taken just before the click. The comparison below shows that the refused delete is
        // neither logged as done nor reported as an error.
        const auto logBefore = f.LogLines();
        Click(dialog, "button1002");
        Settle(f);
        // The refusal comes back without an error, so Write does not refill the list and the row
        // stays away in this dialog although the user still exists.
        EXPECT_EQ(Rows(dialog), std::vector<Row>({{"Otto", "********"}, {"Eva", "********"}}));
        EXPECT_TRUE(f.core.GetUserManager().CheckUser("Admin", "geheim",
                                                      CHECK_ADMINRIGHTS | CHECK_PASSWORD));
        EXPECT_EQ(f.LogLines(), logBefore);
    }
    // A new dialog reads the table again, and Admin is back in the first row.
    CUserManagementDlg reopened(f.core);
    Settle(f);
    EXPECT_EQ(Rows(reopened).front(), Row("Admin", "********"));
    EXPECT_EQ(Rows(reopened).size(), 3u);
}

TEST_F(UserManagementDlgTest, ChangeUntouchedKeepsThePasswordAndSetsTheRights) {
    CUserManagementDlg dialog(f.core);
    Settle(f);
    Mark(dialog, 2);
    FormRunner runner([](CUserAddUserDlg& form) {
        EXPECT_EQ(form.windowTitle(), "Benutzer ändern");
        EXPECT_FALSE(Child<QLineEdit>(form, "edit1004").isEnabled());
        EXPECT_EQ(Child<QLineEdit>(form, "edit1004").text(), "Eva");
        EXPECT_EQ(Child<QLineEdit>(form, "edit1005").text(), "");
        EXPECT_EQ(Child<QLineEdit>(form, "edit1006").text(), "");
        // Rights 2 show as a checked box.
        auto& check = Child<QCheckBox>(form, "check1007");
        EXPECT_TRUE(check.isChecked());
        check.setChecked(false);
        Click(form, "button1");
    });
    Click(dialog, "button1003");
    Settle(f);
    EXPECT_EQ(runner.shown, 1);
    EXPECT_TRUE(f.boxes.Boxes().empty());
    EXPECT_EQ(Rows(dialog)[2], Row("Eva", "********"));
    // Both password fields were left empty, so the old password must still pass although the
    // record was written.
    EXPECT_TRUE(f.core.GetUserManager().CheckUser("Eva", "eva", CHECK_PASSWORD));
    // The rights went from 2 to 0 because the box was cleared.
    EXPECT_EQ(f.core.GetUserManager().GetAccessRights("Eva"), 0);
    EXPECT_TRUE(LoggedLast("Benutzer geändert: Eva"));
}

TEST_F(UserManagementDlgTest, ChangeWithNewPasswordReplacesIt) {
    CUserManagementDlg dialog(f.core);
    Settle(f);
    Mark(dialog, 1);
    FormRunner runner([](CUserAddUserDlg& form) {
        // Otto's rights of 0 arrive in the form as an empty box; checking it below gives him
        // rights of 1.
        EXPECT_FALSE(Child<QCheckBox>(form, "check1007").isChecked());
        Type(form, "edit1005", "neu");
        Type(form, "edit1006", "neu");
        Child<QCheckBox>(form, "check1007").setChecked(true);
        Click(form, "button1");
    });
    Click(dialog, "button1003");
    Settle(f);
    // One call with both flags tests the new password and the new rights together.
    EXPECT_TRUE(
        f.core.GetUserManager().CheckUser("Otto", "neu", CHECK_PASSWORD | CHECK_ADMINRIGHTS));
    // The old password must fail now, otherwise the new one would merely have been accepted beside
    // it.
    EXPECT_FALSE(f.core.GetUserManager().CheckUser("Otto", "otto", CHECK_PASSWORD));
    EXPECT_EQ(f.core.GetUserManager().GetAccessRights("Otto"), 1);
    EXPECT_TRUE(LoggedLast("Benutzer geändert: Otto"));
}

TEST_F(UserManagementDlgTest, ChangeCancelledChangesNothing) {
    CUserManagementDlg dialog(f.core);
    Settle(f);
    Mark(dialog, 0);
    const auto logBefore = f.LogLines();
    FormRunner runner([](CUserAddUserDlg& form) {
        // Two matching passwords are typed, so that the form would be valid and only "Abbrechen"
        // keeps the change from being written.
        Type(form, "edit1005", "x");
        Type(form, "edit1006", "x");
        Click(form, "button2");
    });
    Click(dialog, "button1003");
    Settle(f);
    EXPECT_EQ(runner.shown, 1);
    EXPECT_TRUE(f.core.GetUserManager().CheckUser("Admin", "geheim", CHECK_PASSWORD));
    EXPECT_EQ(f.LogLines(), logBefore);
}

TEST_F(UserManagementDlgTest, ChangeOfTheLoggedInAdministratorTakesItsRights) {
    // Makes Admin the logged-in user, so that the change below hits the account in use.
    f.core.SetLogin("Admin", "geheim");
    CUserManagementDlg dialog(f.core);
    Settle(f);
    Mark(dialog, 0);
    FormRunner runner([](CUserAddUserDlg& form) {
        Child<QCheckBox>(form, "check1007").setChecked(false);
        Click(form, "button1");
    });
    Click(dialog, "button1003");
    Settle(f);
    EXPECT_EQ(f.core.GetUserManager().GetAccessRights("Admin"), 0);
    // Taking the rights away changes the stored user only; the login name held by the core stays
    // as it was.
    EXPECT_EQ(f.core.GetLoginUserName(), "Admin");
}

// A database error during a button's work is logged and shown; the dialog
// stays usable instead of the error leaving the event handler.
TEST_F(UserManagementDlgTest, DatabaseErrorIsLoggedAndShown) {
    CUserManagementDlg dialog(f.core);
    Settle(f);
    {
        // Drops the table through a second connection once the list has been filled, so that the
        // rows are still there to mark but the next request fails. The connection is gone again
        // before the click.
        CDatabase other;
        other.OpenEx(f.userDB, 0);
        other.ExecuteSQL("DROP TABLE \"User\"");
    }
    Mark(dialog, 1);
    // The form must not open: reading the rights fails first, and OnChange returns without queuing
    // it.
    FormRunner runner([](CUserAddUserDlg& form) { Click(form, "button2"); });
    Click(dialog, "button1003");
    Settle(f);
    EXPECT_EQ(runner.shown, 0);
    const auto boxes = f.boxes.Boxes();
    // Fatal on purpose, because boxes[0] is read in the next lines.
    ASSERT_EQ(boxes.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix. The rest of the message is left open.
    EXPECT_EQ(boxes[0].text.rfind("DB-Exception: ", 0), 0u) << boxes[0].text;
    EXPECT_EQ(boxes[0].caption, "Fehler");
    EXPECT_EQ(boxes[0].icon, MbIcon::Error);
    const auto lines = f.EventLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().first.rfind("DB-Exception: \"", 0), 0u) << lines.back().first;
    // Database errors carry priority 2, unlike the changes that succeeded, which are logged with
    // 0.
    EXPECT_EQ(lines.back().second, 2);
    EXPECT_TRUE(dialog.isEnabled());
}

// Deletes the first record named name through a connection of its own, as
// Kestrum does.
void DeleteElsewhere(const std::string& connect, const std::string& name) {
    CDatabase other;
    other.OpenEx(connect);
    // Declared after the connection it uses, so it is destroyed before it.
    CUserTab tab(&other);
    tab.Open();
    for (tab.MoveFirst(); !tab.IsEOF(); tab.MoveNext()) {
        if (tab.m_UserName == name) {
            tab.Delete();
            // Leaves right after the delete, so that the cursor is never moved on from a record
            // that is gone.
            return;
        }
    }
    // Reached only when no name matched. The failure is recorded here, because the test would
    // otherwise go on with the user still in the table.
    ADD_FAILURE() << "no record " << name;
}

// A user deleted by another program while the list is open: changing or
// deleting it is not taken as done. The error is logged and shown, and the
// list shows the table again.
TEST_F(UserManagementDlgTest, ChangeOrDeleteOfAUserDeletedMeanwhileIsShownAndRefilled) {
    // The two parts of the expected error are kept apart because the box shows the text first and
    // then the state, while the log line has the state first and puts both in quotes.
    const std::string error = "No rows were affected by the update or delete operation.";
    const std::string state = "State:01001,Native:0,Origin:";
    enum class When { BeforeChange, WhileTheFormIsOpen, BeforeDelete };
    for (const When when : {When::BeforeChange, When::WhileTheFormIsOpen, When::BeforeDelete}) {
        SCOPED_TRACE(static_cast<int>(when));
        CUserManager& users = f.core.GetUserManager();
        // Each round ends with Otto deleted, so the later rounds add him again.
        if (!users.CheckUser("Otto", "", CHECK_USERNAME)) users.AddUser("Otto", "otto", 0);
        f.boxes.Clear();
        CUserManagementDlg dialog(f.core);
        Settle(f);
        const std::vector<Row> before = Rows(dialog);
        // His row is looked up, not assumed to be 1, because a user who was added again may stand
        // in another place.
        const auto otto = std::find(before.begin(), before.end(), Row("Otto", "********"));
        ASSERT_NE(otto, before.end());
        Mark(dialog, static_cast<int>(otto - before.begin()));
        const auto logBefore = f.LogLines();
        FormRunner runner([&](CUserAddUserDlg& form) {
            // Here the rights were read while the record still existed, so only the write that
            // follows OK meets the missing user.
            if (when == When::WhileTheFormIsOpen) DeleteElsewhere(f.userDB, "Otto");
            Type(form, "edit1005", "neu");
            Type(form, "edit1006", "neu");
            Click(form, "button1");
        });
        // In the other two cases the record goes after the list was filled and before the click,
        // so the marked row names a user who no longer exists. For BeforeChange the form opens all
        // the same, as reading the rights of an unknown name gives 0 and no error; the write is
        // what fails.
        if (when != When::WhileTheFormIsOpen) DeleteElsewhere(f.userDB, "Otto");
        Click(dialog, when == When::BeforeDelete ? "button1002" : "button1003");
        Settle(f);

        std::vector<MessageBoxRequest> expected;
        if (when == When::BeforeDelete) {
            expected.push_back({"Sind Sie sicher?", "Frage", MbIcon::Question, MbButtons::YesNo});
        }
        expected.push_back(
            {"DB-Exception: " + error + " \n " + state, "Fehler", MbIcon::Error, MbButtons::Ok});
        // Exactly one error box per round, after the confirmation in the case of a delete.
        EXPECT_EQ(f.boxes.Boxes(), expected);
        auto lines = f.LogLines();
        // Cuts off the lines that were there before, so that a single new line is left: the error,
        // with no line reporting a change or delete as done.
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(logBefore.size()));
        EXPECT_EQ(lines, (std::vector<std::pair<std::string, int>>{
                             {"DB-Exception: \"" + state + "\" \"" + error + "\"", 2}}));
        std::vector<Row> refilled = before;
        // Uses the offset in before, since otto is an iterator into that vector and not into the
        // copy.
        refilled.erase(refilled.begin() + (otto - before.begin()));
        // After a change the refill has to remove Otto's row; after a delete it is already gone
        // and must not come back.
        EXPECT_EQ(Rows(dialog), refilled);
        EXPECT_EQ(dialog.GetSelectionMark(), -1);
        EXPECT_FALSE(f.core.GetUserManager().CheckUser("Otto", "", CHECK_USERNAME));
    }
}

TEST_F(UserManagementDlgTest, OkClosesTheList) {
    CUserManagementDlg dialog(f.core);
    Settle(f);
    // No Settle is needed, since OK is connected straight to accept() and asks nothing of the
    // worker.
    Click(dialog, "button1");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace ostrel
