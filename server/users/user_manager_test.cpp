/*
 * Runs CUserManager against a real "User" table: checking credentials, adding, changing, deleting
 * and listing users, and answering while closed or after a failed open. Tests seed and read back
 * rows through the connect string, not through the manager, so they compare what is stored with
 * what the manager answers. RecordingContext gives the manager its connect string and login name
 * and collects its log lines, while RecordingList collects the listed rows. The fixture builds a
 * closed manager for each test; its Open seeds the table first and opens the manager after that.
 * The two reopening and failed-open tests at the end build their own manager, without the fixture.
 */
#include "server/users/user_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/database.h"
#include "server/users/password_hash.h"
#include "server/users/user_tab.h"
#include "server/users/user_table_test_support.h"
#include "tests/support/pg_database.h"
#include "tests/support/sqlite_lock.h"
#include "tests/support/temp_env.h"

namespace ostrel {
namespace {

using Row = test::UserRow;
using test::AppendRows;
using test::ReadRows;

// The defaulted comparison lets a test compare a whole log vector at once, so the number, order,
// text and priority of the lines all count.
struct LogLine {
    std::string message;
    int priority = 0;
    bool operator==(const LogLine&) const = default;
};

// The manager reports into this object while it works, so the context has to outlive the manager.
// loginName stays empty unless a test sets it before calling the manager.
class RecordingContext : public IServerContext {
public:
    explicit RecordingContext(std::string connect) { m_strings.userDB = std::move(connect); }
    void Log(const std::string& message, int priority) override {
        logs.push_back({message, priority});
    }
    std::string GetLoginUserName() const override { return loginName; }
    DBConnectStrings GetDBConnectStrings() const override { return m_strings; }
    MeasurementSettings GetMeasurementSettings() const override { return {}; }

    std::vector<LogLine> logs;
    std::string loginName;

private:
    DBConnectStrings m_strings;
};

// Keeps the rows in the order of the calls, duplicates included, so a test can check the listing
// order as well as the content.
class RecordingList : public IUserList {
public:
    void AddUserRow(const std::string& userName, const std::string& storedPassword) override {
        rows.emplace_back(userName, storedPassword);
    }
    std::vector<std::pair<std::string, std::string>> rows;
};

// Creates the table when it is missing and empties it.
void ClearTable(const std::string& connect) {
    CDatabase db;
    db.OpenEx(connect);
    {
        // The record set points to db, so the inner scope ends it before the rows are deleted and
        // the connection closes.
        CUserTab tab(&db);
        tab.Open();
        tab.Close();
    }
    // User is a reserved word in PostgreSQL, so the table name has to stand in quotes.
    db.ExecuteSQL("DELETE FROM \"User\"");
    db.Close();
}

// Keeps table order and duplicates. It cannot show which of two rows with the same name is
// present; that takes a comparison of whole rows.
std::vector<std::string> Names(const std::vector<Row>& rows) {
    std::vector<std::string> names;
    for (const Row& row : rows) names.push_back(row.name);
    return names;
}

// Each test runs against a fresh SQLite file, and against PostgreSQL when
// this run has one.
class UserManagerTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "postgres") {
            m_connect = test::FreshPostgresDatabase();
            // GTEST_SKIP returns from SetUp at once and leaves m_context and m_manager null.
            // GoogleTest then does not run the test body, so nothing dereferences them.
            if (m_connect.empty()) GTEST_SKIP() << "no PostgreSQL in this run";
        } else {
            m_connect = test::SqliteConnect(m_env.Path("users.db"));
        }
        m_context = std::make_unique<RecordingContext>(m_connect);
        m_manager = std::make_unique<CUserManager>(*m_context);
    }

    // Seeds the table, then opens the manager on it.
    void Open(const std::vector<Row>& rows) {
        // Adds to whatever the table already holds. A test that calls Open a second time has to
        // close the manager and clear the table first.
        AppendRows(m_connect, rows);
        m_manager->OpenUserDB();
    }

    // The order of these members matters: they are destroyed in reverse, so the manager goes
    // before the context it uses, and both go before the environment holding the SQLite file.
    test::TempEnv m_env;
    std::string m_connect;
    std::unique_ptr<RecordingContext> m_context;
    std::unique_ptr<CUserManager> m_manager;
};

// The lambda makes the backend the suffix of the test name, as in
// Backends/UserManagerTest.EmptyTableKnowsNobody/sqlite, where the default would be an index.
// GoogleTest allows only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Backends, UserManagerTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return std::string(info.param); });

// Lacks CHECK_USERNAME, yet the name still has to match: the flags only add checks to the name
// comparison, as the cases with flags 0 show.
constexpr std::uint32_t kLogin = CHECK_ADMINRIGHTS | CHECK_PASSWORD;  // start-up login
constexpr std::uint32_t kRequest = CHECK_USERNAME | CHECK_PASSWORD;   // client requests
constexpr std::uint32_t kExists = CHECK_USERNAME;                     // duplicate test

TEST(UserManagerFlags, HaveTheirValues) {
    // Three separate bits, so they can be combined with |. The other tests use the constants by
    // name and would still pass if the values changed; only this one pins the numbers.
    EXPECT_EQ(CHECK_USERNAME, 0x80000000u);
    EXPECT_EQ(CHECK_ADMINRIGHTS, 0x40000000u);
    EXPECT_EQ(CHECK_PASSWORD, 0x20000000u);
}

TEST_P(UserManagerTest, CheckUserAndRightsActOnTheFirstExactMatch) {
    // Kept in a variable because one case below submits this very text as the password.
    const std::string userHash = HashPassword("userpw");
    // The order of the two "dup" rows matters: the first has rights 0 and the second rights 1, so
    // a search that went on past the first match would give different results below.
    Open({{"Admin", HashPassword("adminpw"), 1},
          {"dup", HashPassword("first"), 0},
          {"dup", HashPassword("second"), 1},
          {"boss", HashPassword("bosspw"), 2},
          {"plain", "legacy", 0},
          {"user", userHash, 0},
          {"Ünïcode name", HashPassword("pässwört"), 0}});

    // The flags decide whether the password and rights count. An empty password passes for "user"
    // with kExists but fails for "Admin" with CHECK_PASSWORD, and "boss" passes on rights alone
    // with CHECK_ADMINRIGHTS.
    struct Case {
        std::string name;
        std::string password;
        std::uint32_t flags;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"Admin", "adminpw", kLogin, true},
        {"admin", "adminpw", kLogin, false},
        {"Admin ", "adminpw", kRequest, false},
        {" Admin", "adminpw", kRequest, false},
        {"Admin", "wrong", kRequest, false},
        {"Admin", "", CHECK_PASSWORD, false},
        {"Admin", "adminpw ", kRequest, false},
        {"Admin", "", kExists, true},
        {"user", "", kExists, true},
        {"plain", "", kExists, true},
        {"nobody", "", kExists, false},
        {"user", "userpw", 0, true},  // the name is compared without any flag
        {"nobody", "", 0, false},
        {"user", "userpw", kLogin, false},  // rights 0
        {"user", "userpw", kRequest, true},
        {"user", userHash, kRequest, false},  // the stored hash is not the password
        {"dup", "second", kRequest, false},   // only the first "dup" counts
        {"dup", "first", kRequest, true},
        {"dup", "first", kLogin, false},   // the second has rights, the first not
        {"boss", "bosspw", kLogin, true},  // rights 2 count as administrator
        {"boss", "", CHECK_ADMINRIGHTS, true},
        {"plain", "legacy", kRequest, true},
        {"plain", "Legacy", kRequest, false},
        {"plain", "legacy ", kRequest, false},
        {"Ünïcode name", "pässwört", kRequest, true},
        {"Ünïcode name", "passwort", kRequest, false},
    };
    for (const Case& c : cases) {
        // The flags appear in decimal in a failure message: kLogin as 1610612736, kRequest as
        // 2684354560 and kExists as 2147483648.
        SCOPED_TRACE("name '" + c.name + "' password '" + c.password + "' flags " +
                     std::to_string(c.flags));
        EXPECT_EQ(m_manager->CheckUser(c.name, c.password, c.flags), c.expected);
    }

    // The answer 0 stands both for a user without rights and for an unknown name, so a caller
    // cannot tell them apart by it. "dup" gives the 0 of its first row, not the 1 of its second.
    const std::vector<std::pair<std::string, int>> rights = {
        {"Admin", 1}, {"admin", 0}, {"dup", 0}, {"boss", 2}, {"plain", 0}, {"nobody", 0}, {"", 0}};
    for (const auto& [name, expected] : rights) {
        EXPECT_EQ(m_manager->GetAccessRights(name), expected) << name;
    }
    // Neither successful nor failed checks leave a log line; the tests below see lines for adding,
    // changing and deleting.
    EXPECT_TRUE(m_context->logs.empty());
}

TEST_P(UserManagerTest, EmptyTableKnowsNobody) {
    Open({});
    EXPECT_FALSE(m_manager->CheckUser("Admin", "", kExists));
    EXPECT_FALSE(m_manager->CheckUser("", "", 0));
    EXPECT_FALSE(m_manager->CheckUser("Admin", "admin", kLogin));
    EXPECT_EQ(m_manager->GetAccessRights("Admin"), 0);
    // On an open manager, queries answer a missing name with false or 0, while deleting or
    // changing it throws. A closed manager does not throw in these calls but returns silently.
    EXPECT_THROW(m_manager->DeleteUser("someone"), CDBException);
    EXPECT_THROW(m_manager->ChangeUser("someone", std::string("pw"), 1), CDBException);
    RecordingList list;
    m_manager->FillUserList(list);
    EXPECT_TRUE(list.rows.empty());
    EXPECT_TRUE(m_context->logs.empty());
    EXPECT_TRUE(ReadRows(m_connect).empty());
}

TEST_P(UserManagerTest, DeleteUserRemovesTheFirstMatchUnlessProtected) {
    // There are three outcomes: the row is deleted and logged, the call throws because no row
    // matches, or a protected user is kept. The last has both logged and gone false, and the
    // caller of DeleteUser gets no sign of it.
    struct Case {
        std::string name;
        std::vector<std::string> remaining;
        bool logged;
        bool gone = false;  // no such record: CDBException
    };
    // Names are matched exactly, without trimming or folding case. So "admin" is not covered by
    // the protection of "Admin", "Admin " matches nothing, and a single blank is a name that can
    // be deleted.
    const std::vector<std::string> all = {"Admin", "admin", "dup", "carl", "dup", " "};
    const std::vector<Case> cases = {
        {"Admin", all, false},  // protected by name
        {"carl", all, false},   // the user logged in to the server
        {"Admin ", all, false, true},
        {"nobody", all, false, true},
        {"admin", {"Admin", "dup", "carl", "dup", " "}, true},
        {"dup", {"Admin", "admin", "carl", "dup", " "}, true},
        {" ", {"Admin", "admin", "dup", "carl", "dup"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("delete '" + c.name + "'");
        const std::string& connect = m_connect;
        // AppendRows only adds, so the table is emptied to give every case the same six rows.
        ClearTable(connect);
        AppendRows(connect, {{"Admin", "a", 1},
                             {"admin", "b", 1},
                             {"dup", "first", 0},
                             {"carl", "c", 1},
                             {"dup", "second", 1},
                             {" ", "blank", 0}});
        // Each case has its own context and manager, so the log starts empty and the login name
        // "carl" is set before the manager is used.
        RecordingContext context(connect);
        context.loginName = "carl";
        CUserManager manager(context);
        manager.OpenUserDB();
        if (c.gone) {
            EXPECT_THROW(manager.DeleteUser(c.name), CDBException);
        } else {
            manager.DeleteUser(c.name);
        }
        manager.CloseUserDB();

        const std::vector<Row> rows = ReadRows(connect);
        EXPECT_EQ(Names(rows), c.remaining);
        if (c.logged) {
            EXPECT_EQ(context.logs, (std::vector<LogLine>{{"Benutzer gelöscht: " + c.name, 0}}));
        } else {
            EXPECT_TRUE(context.logs.empty());
        }
        // Both rows have the same name, so the comparison of names passes whichever was deleted.
        // With the first one gone, index 3 holds the survivor, and its password and rights
        // identify it.
        if (c.name == "dup") {
            // The second "dup" is the one left.
            EXPECT_EQ(rows[3], (Row{"dup", "second", 1}));
        }
    }
}

TEST_P(UserManagerTest, DeleteUserOfTheLastRecordLeavesAnEmptyTable) {
    Open({{"last", "pw", 0}});
    m_manager->DeleteUser("last");
    // With its only record gone the manager has no row left to stand on; the check still has to
    // answer false and not throw.
    EXPECT_FALSE(m_manager->CheckUser("last", "", kExists));
    EXPECT_TRUE(ReadRows(m_connect).empty());
    EXPECT_EQ(m_context->logs, (std::vector<LogLine>{{"Benutzer gelöscht: last", 0}}));
}

TEST_P(UserManagerTest, AddUserStoresAHashThatLogsIn) {
    Open({{"Admin", HashPassword("adminpw"), 1}});
    m_manager->AddUser("neu", "geheim", 0);
    m_manager->AddUser("Admin", "zweites", 1);  // no duplicate test here

    const std::vector<Row> rows = ReadRows(m_connect);
    // Asserted, not just expected, because the lines below index up to rows[2]. The new rows
    // follow the seeded "Admin" at index 0 in the order they were added.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].name, "neu");
    EXPECT_EQ(rows[1].rights, 0);
    EXPECT_NE(rows[1].password, "geheim");
    // The stored text has to be an encoded Argon2id hash; differing from the password alone would
    // not show that it was hashed.
    EXPECT_TRUE(rows[1].password.starts_with("$argon2id$")) << rows[1].password;
    EXPECT_EQ(rows[2].name, "Admin");
    EXPECT_EQ(rows[2].rights, 1);

    EXPECT_TRUE(m_manager->CheckUser("neu", "geheim", kRequest));
    EXPECT_FALSE(m_manager->CheckUser("neu", "Geheim", kRequest));
    EXPECT_FALSE(m_manager->CheckUser("neu", "geheim", kLogin));
    EXPECT_FALSE(m_manager->CheckUser("Admin", "zweites", kRequest));  // the first "Admin" counts
    EXPECT_EQ(m_context->logs, (std::vector<LogLine>{{"Neuer Benutzer hinzugefügt: neu", 0},
                                                     {"Neuer Benutzer hinzugefügt: Admin", 0}}));
}

TEST_P(UserManagerTest, ChangeUserSetsPasswordAndRightsOfTheFirstMatchOnly) {
    Open({{"Admin", HashPassword("adminpw"), 1},
          {"dup", HashPassword("first"), 1},
          {"dup", HashPassword("second"), 0}});
    // Taken before the changes so that the second "dup" can be compared as a whole row, with its
    // hash and rights.
    const std::vector<Row> before = ReadRows(m_connect);

    m_manager->ChangeUser("dup", std::string("neu"), 0);
    m_manager->ChangeUser("Admin", std::string("anders"), 2);  // no account is protected here
    // A name that matches no row throws and adds no log line, which is why the log below has just
    // two entries. "admin" fails because case counts.
    EXPECT_THROW(m_manager->ChangeUser("nobody", std::string("x"), 1), CDBException);
    EXPECT_THROW(m_manager->ChangeUser("admin", std::string("x"), 0), CDBException);

    const std::vector<Row> rows = ReadRows(m_connect);
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"Admin", "dup", "dup"}));
    EXPECT_EQ(rows[0].rights, 2);
    EXPECT_EQ(rows[1].rights, 0);
    EXPECT_EQ(rows[2], before[2]);
    EXPECT_TRUE(m_manager->CheckUser("dup", "neu", kRequest));
    EXPECT_FALSE(m_manager->CheckUser("dup", "first", kRequest));
    // kLogin also asks for administrator rights, so this shows that the new password and rights 2
    // both took effect.
    EXPECT_TRUE(m_manager->CheckUser("Admin", "anders", kLogin));
    EXPECT_FALSE(m_manager->CheckUser("Admin", "adminpw", kLogin));
    EXPECT_NE(rows[0].password, "anders");
    EXPECT_EQ(m_context->logs, (std::vector<LogLine>{{"Benutzer geändert: dup", 0},
                                                     {"Benutzer geändert: Admin", 0}}));
}

TEST_P(UserManagerTest, ChangeUserWithoutPasswordKeepsTheStoredHash) {
    Open({{"anna", HashPassword("annapw"), 0}});
    // The exact stored text is kept, since a login alone could not tell an untouched hash from a
    // new hash of the same password.
    const std::string stored = ReadRows(m_connect)[0].password;
    m_manager->ChangeUser("anna", std::nullopt, 1);
    EXPECT_EQ(ReadRows(m_connect), (std::vector<Row>{{"anna", stored, 1}}));
    // This login needs the new rights: with the seeded value 0, kLogin would fail even with the
    // right password.
    EXPECT_TRUE(m_manager->CheckUser("anna", "annapw", kLogin));
    EXPECT_EQ(m_context->logs, (std::vector<LogLine>{{"Benutzer geändert: anna", 0}}));
}

TEST_P(UserManagerTest, PlainLegacyRowLogsInAndIsHashedOnItsNextChange) {
    // With std::nullopt the password stays "alt", but the row must still be converted: a change
    // that only sets the rights also replaces plain text by a hash of it.
    struct Case {
        std::optional<std::string> newPassword;
        std::string loginAfter;
    };
    const std::vector<Case> cases = {{std::string("frisch"), "frisch"}, {std::nullopt, "alt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newPassword ? "new password" : "password kept");
        // Both cases use the fixture's manager, so it is closed before the table is emptied and
        // seeded again. In the first case it is not open yet and the call does nothing.
        m_manager->CloseUserDB();
        ClearTable(m_connect);
        Open({{"Admin", "alt", 1}});
        EXPECT_TRUE(m_manager->CheckUser("Admin", "alt", kLogin));
        EXPECT_FALSE(m_manager->CheckUser("Admin", "Alt", kLogin));
        EXPECT_EQ(ReadRows(m_connect)[0].password, "alt");  // checking changes nothing

        m_manager->ChangeUser("Admin", c.newPassword, 1);
        const Row row = ReadRows(m_connect)[0];
        EXPECT_TRUE(IsPasswordHash(row.password)) << row.password;
        EXPECT_TRUE(m_manager->CheckUser("Admin", c.loginAfter, kLogin));
        // While the row was plain, its stored text was the password. Once it is hashed, submitting
        // the stored text must no longer log in.
        EXPECT_FALSE(m_manager->CheckUser("Admin", row.password, kLogin));
    }
}

// Another program (Kestrum) deletes a user after the manager has read the
// table: changing or deleting that user is not taken as done but raises the
// record set's "no row affected" error, and nothing is logged or written.
TEST_P(UserManagerTest, ChangeOrDeleteOfAUserDeletedMeanwhileRaises) {
    Open({{"Admin", HashPassword("adminpw"), 1}, {"otto", HashPassword("ottopw"), 0}});
    RecordingList list;
    // Makes the manager read both rows now, so that it still knows "otto" when the other
    // connection deletes him.
    m_manager->FillUserList(list);
    ASSERT_EQ(list.rows.size(), 2u);
    {
        CDatabase other;
        other.OpenEx(m_connect);
        CUserTab tab(&other);
        tab.Open();
        tab.MoveLast();
        // Guards the delete below: the set has to stand on "otto", which was seeded last, or the
        // wrong user would be removed.
        ASSERT_EQ(tab.m_UserName, "otto");
        tab.Delete();
    }
    const std::vector<Row> before = ReadRows(m_connect);
    // Covers a new password, a kept password and a deletion. All three run on the same open
    // manager, so each also shows that the failure before it left the manager working.
    const std::vector<std::function<void()>> operations = {
        [&] { m_manager->ChangeUser("otto", std::string("neu"), 1); },
        [&] { m_manager->ChangeUser("otto", std::nullopt, 0); },
        [&] { m_manager->DeleteUser("otto"); },
    };
    for (const auto& operation : operations) {
        // A try block is used in place of EXPECT_THROW because the error text and state are
        // compared too, which tells this error from other CDBExceptions.
        try {
            operation();
            ADD_FAILURE() << "no exception";
        } catch (const CDBException& e) {
            EXPECT_EQ(e.m_strError, "No rows were affected by the update or delete operation.");
            EXPECT_EQ(e.m_strStateNativeOrigin, "State:01001,Native:0,Origin:");
        }
    }
    EXPECT_EQ(ReadRows(m_connect), before);
    // The log line must depend on the write succeeding; logging before the write would leave
    // entries here.
    EXPECT_TRUE(m_context->logs.empty());
    // The manager works on.
    m_manager->ChangeUser("Admin", std::string("anders"), 1);
    EXPECT_TRUE(m_manager->CheckUser("Admin", "anders", kLogin));
}

TEST_P(UserManagerTest, FillUserListReadsTheTableAgain) {
    const std::string hash = HashPassword("pw");
    Open({{"Admin", hash, 1}, {"plain", "legacy", 0}});
    // Written through another connection after the manager opened the table.
    AppendRows(m_connect, {{"später", "x", 0}, {"Admin", "y", 0}});

    RecordingList list;
    // The list receives the stored text as it is, hash or plain, with both "Admin" rows and in
    // table order. The two late rows show that the manager does not answer from the set it opened
    // earlier.
    m_manager->FillUserList(list);
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(list.rows,
              (Rows{{"Admin", hash}, {"plain", "legacy"}, {"später", "x"}, {"Admin", "y"}}));
    // The manager works on after the set was opened again.
    EXPECT_TRUE(m_manager->CheckUser("später", "x", kRequest));
    EXPECT_TRUE(m_context->logs.empty());
}

// Every operation of a closed manager does nothing and answers false/0.
void ExpectClosedManagerDoesNothing(CUserManager& manager, RecordingContext& context,
                                    const std::string& connect) {
    // The changing calls below return nothing, so an unchanged table and an empty log are the
    // proof that they did nothing. The table must hold "Admin" and "anna" for this to mean
    // anything.
    const std::vector<Row> before = ReadRows(connect);
    EXPECT_FALSE(manager.CheckUser("Admin", "adminpw", kLogin));
    EXPECT_FALSE(manager.CheckUser("Admin", "", kExists));
    EXPECT_FALSE(manager.CheckUser("Admin", "", 0));
    EXPECT_EQ(manager.GetAccessRights("Admin"), 0);
    manager.AddUser("neu", "pw", 1);
    manager.DeleteUser("anna");
    manager.ChangeUser("anna", std::string("pw"), 1);
    manager.ChangeUser("anna", std::nullopt, 1);
    RecordingList list;
    manager.FillUserList(list);
    EXPECT_TRUE(list.rows.empty());
    EXPECT_TRUE(context.logs.empty());
    EXPECT_EQ(ReadRows(connect), before);
}

TEST_P(UserManagerTest, EveryOperationBeforeOpenAndAfterCloseDoesNothing) {
    // Seeds directly and not through Open, because the manager has to stay closed for the first
    // round.
    AppendRows(m_connect, {{"Admin", HashPassword("adminpw"), 1}, {"anna", "pw", 0}});
    {
        SCOPED_TRACE("before OpenUserDB");
        ExpectClosedManagerDoesNothing(*m_manager, *m_context, m_connect);
    }
    m_manager->OpenUserDB();
    EXPECT_TRUE(m_manager->CheckUser("Admin", "adminpw", kLogin));
    m_manager->CloseUserDB();
    {
        SCOPED_TRACE("after CloseUserDB");
        ExpectClosedManagerDoesNothing(*m_manager, *m_context, m_connect);
    }
    m_manager->CloseUserDB();  // closing twice is harmless
    m_manager->OpenUserDB();   // and the manager opens again
    EXPECT_EQ(m_manager->GetAccessRights("Admin"), 1);
}

// The user list closes and opens the record set again; when opening fails
// (the file held elsewhere just then), the next check opens it, with no
// list needed, and every check within the retry interval after a failure
// fails at once with the same error.
TEST(UserManagerReopen, ASetThatFailedToReopenIsOpenedByTheNextCheck) {
    test::TempEnv env;
    const std::string file = env.Path("users.db");
    // Limits how long the driver waits for the locked file, so that the failing open below does
    // not hold up the test.
    const std::string connect = test::SqliteConnect(file) + "Timeout=100;";
    AppendRows(connect, {{"anna", HashPassword("pw"), 0}});
    RecordingContext context(connect);
    CUserManager manager(context);
    manager.OpenUserDB();
    // So long that the check under the lock falls within the interval however slowly the test
    // runs.
    manager.SetRetryInterval(std::chrono::hours(1));
    {
        test::SqliteLock lock(file);
        // Without the lock the reopening would succeed, and the expectations below would test
        // nothing.
        ASSERT_TRUE(lock.Locked());
        RecordingList list;
        EXPECT_THROW(manager.FillUserList(list), CDBException);
        // Within the retry interval: at once, without a look at the table.
        EXPECT_THROW(manager.CheckUser("anna", "pw", kRequest), CDBException);
    }
    // The lock ended with its scope. With the interval at zero the next check tries to open the
    // set at once; with the hour still set it would throw again.
    manager.SetRetryInterval(std::chrono::milliseconds(0));
    EXPECT_TRUE(manager.CheckUser("anna", "pw", kRequest));
    EXPECT_FALSE(manager.CheckUser("anna", "falsch", kRequest));
}

TEST(UserManagerOpen, UnknownDataSourceEscapesAndLeavesTheManagerClosed) {
    test::TempEnv env;
    RecordingContext context("DSN=OSTREL_NO_SUCH_SOURCE");
    CUserManager manager(context);
    EXPECT_THROW(manager.OpenUserDB(), CDBException);
    // A failed first open leaves the manager closed, so checks answer false. That differs from a
    // failed reopening, after which checks throw until the set opens again.
    EXPECT_FALSE(manager.CheckUser("Admin", "", kExists));
    EXPECT_EQ(manager.GetAccessRights("Admin"), 0);
    RecordingList list;
    EXPECT_NO_THROW(manager.FillUserList(list));
    EXPECT_TRUE(list.rows.empty());
    EXPECT_TRUE(context.logs.empty());
}

}  // namespace
}  // namespace ostrel
