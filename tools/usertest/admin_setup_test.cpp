// Runs the built halvane-admin program: with the password on a pipe, and on a
// real pseudo-terminal for the prompts without echo.
#include "tools/usertest/admin_setup.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "server/users/password_hash.h"
#include "server/users/user_table_test_support.h"
#include "tests/support/temp_env.h"
#include "tests/support/typed_texts.h"

namespace ostrel {
namespace {

using Row = test::UserRow;
using test::AppendRows;
using test::ReadRows;

// exitCode stays -1 unless the program ended normally, so a crash cannot pass for one of the
// expected statuses.
struct PipeRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the program with stdin a pipe that carries input (closed afterwards).
PipeRun RunWithPipe(const QStringList& args, const std::string& input) {
    QProcess process;
    process.start(HALVANE_ADMIN_PROGRAM, args);
    EXPECT_TRUE(process.waitForStarted());
    process.write(input.data(), static_cast<qint64>(input.size()));
    // Closing the pipe gives the program its end of input; without it, a password sent without a
    // line end would keep it waiting.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(120000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

// Each test gets its own temporary environment and a database path in it. The members depend on
// each other in this order: m_file needs m_env, and m_connect needs m_file.
class AdminSetupTest : public ::testing::Test {
protected:
    // Puts --connect in front, so the program works on the test's own database and not on the
    // default source. The texts are taken as UTF-8.
    QStringList Args(std::initializer_list<const char*> rest) {
        QStringList args{"--connect", QString::fromStdString(m_connect)};
        for (const char* arg : rest) args << QString::fromUtf8(arg);
        return args;
    }
    test::TempEnv m_env;
    std::string m_file = m_env.Path("userdb.sqlite");
    std::string m_connect = test::SqliteConnect(m_file);
};

TEST_F(AdminSetupTest, AddsAnAdministratorWithAHashedPassword) {
    // The inner space belongs to the password; the checks below show that the line is not cut at
    // it.
    const PipeRun run = RunWithPipe(Args({"Admin"}), "Geheim 1\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Row> rows = ReadRows(m_connect);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Admin");
    EXPECT_EQ(rows[0].rights, 1);
    EXPECT_TRUE(IsPasswordHash(rows[0].password));
    EXPECT_TRUE(VerifyPassword(rows[0].password, "Geheim 1"));  // the line end is not part of it
    EXPECT_EQ(run.out.find("Geheim"), std::string::npos);
    EXPECT_EQ(run.err.find("Geheim"), std::string::npos);
}

TEST_F(AdminSetupTest, ResetsTheFirstRecordOfAnExistingName) {
    // The name is held twice behind another user, which shows that the search passes over a
    // non-match and stops at the first match.
    AppendRows(m_connect, {{"carl", "c", 0}, {"Admin", "alt", 0}, {"Admin", "zwei", 0}});
    const PipeRun run = RunWithPipe(Args({"Admin"}), "neu");  // no line end
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Row> rows = ReadRows(m_connect);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Row{"carl", "c", 0}));
    EXPECT_EQ(rows[1].name, "Admin");
    EXPECT_EQ(rows[1].rights, 1);
    EXPECT_TRUE(VerifyPassword(rows[1].password, "neu"));
    EXPECT_EQ(rows[2], (Row{"Admin", "zwei", 0}));
}

TEST_F(AdminSetupTest, IfMissingLeavesATableWithAnAdministratorAlone) {
    // Rights 2 rather than 1, so the test fails if the program looks for the exact value it writes
    // itself.
    AppendRows(m_connect, {{"anna", "a", 0}, {"chef", "c", 2}});
    const std::vector<Row> before = ReadRows(m_connect);
    // With an empty pipe, asking for a password would end in status 1, so status 0 shows that none
    // was asked for.
    const PipeRun run = RunWithPipe(Args({"--if-missing", "Admin"}), "");  // asks for nothing
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("nichts zu tun"), std::string::npos) << run.out;
    EXPECT_EQ(ReadRows(m_connect), before);
}

TEST_F(AdminSetupTest, IfMissingAddsWhenNoUserHasRights) {
    AppendRows(m_connect, {{"anna", "a", 0}});
    const PipeRun run = RunWithPipe(Args({"--if-missing", "Admin"}), "pw\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Row> rows = ReadRows(m_connect);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].name, "Admin");
    EXPECT_EQ(rows[1].rights, 1);
    EXPECT_TRUE(VerifyPassword(rows[1].password, "pw"));
}

TEST_F(AdminSetupTest, RefusesMisuseAndEmptyPasswords) {
    struct Case {
        QStringList args;
        std::string input;
        int exitCode;
    };
    // The rows cover two stages: the first two fail while the password is read, the others while
    // the arguments are parsed. The last one names no database, which does no harm because the
    // missing value of --connect is found before any connection is opened.
    const std::vector<Case> cases = {
        {Args({"Admin"}), "\n", 1},              // empty password
        {Args({"Admin"}), "", 1},                // nothing on stdin
        {Args({}), "pw\n", 1},                   // no name
        {Args({""}), "pw\n", 1},                 // empty name
        {Args({"Admin", "geheim"}), "pw\n", 1},  // never a password argument
        {Args({"--password", "x", "Admin"}), "pw\n", 1},
        {QStringList{"Admin", "--connect"}, "pw\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const PipeRun run = RunWithPipe(c.args, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_FALSE(run.err.empty());
    }
    // The file would appear once a connection had been used; its absence shows that each case was
    // refused before that.
    EXPECT_FALSE(std::filesystem::exists(m_file));  // nothing was written anywhere
}

// Typed texts as the name argument and as the password: a text that
// Windows-1252 cannot carry gets an error line naming its character, exit
// status 1 and nothing stored; the others are stored as typed, in normal
// form C.
TEST_F(AdminSetupTest, RefusesTextsThatWindows1252CannotCarry) {
    // Counts the accepted names. The names go first, each adding a record; the password round then
    // keeps to "anna", whose single record is added once and reset afterwards. With 10 accepted
    // names the table ends with 11 records.
    std::size_t names = 0;
    for (const bool nameField : {true, false}) {
        for (const test::TypedText& t : test::AllTypedTexts()) {
            SCOPED_TRACE(std::string(nameField ? "name " : "password ") + t.text);
            // Records pile up over the rounds, so a refusal is checked against the state just
            // before it and not against an empty table.
            const std::vector<Row> before = ReadRows(m_connect);
            const char* name = nameField ? t.text : "anna";
            const std::string password = nameField ? "pw" : t.text;
            const PipeRun run = RunWithPipe(Args({name}), password + "\n");
            // An empty refused marks a text that the program must accept.
            if (*t.refused != '\0') {
                EXPECT_EQ(run.exitCode, 1);
                // The whole of standard error is compared, so the usage text must not follow this
                // kind of refusal.
                EXPECT_EQ(run.err, std::string("halvane-admin: ") +
                                       (nameField ? "der Benutzername" : "das Passwort") +
                                       " enthält das Zeichen „" + t.refused +
                                       "“, das Windows-1252 nicht darstellen kann (Umlaute, ß "
                                       "und € sind erlaubt)\n");
                EXPECT_EQ(ReadRows(m_connect), before);
                continue;
            }
            EXPECT_EQ(run.exitCode, 0) << run.err;
            const std::vector<Row> rows = ReadRows(m_connect);
            // Stored in normal form C.
            const std::string storedName = nameField ? t.Stored() : name;
            // Looked up by name, since the position depends on how many texts were accepted
            // before.
            const auto stored = std::find_if(
                rows.begin(), rows.end(), [&](const Row& row) { return row.name == storedName; });
            ASSERT_NE(stored, rows.end());
            EXPECT_EQ(stored->rights, 1);
            // In the password round the same record is reset again and again, so this check fails
            // if an earlier password is still in place.
            EXPECT_TRUE(VerifyPassword(stored->password, nameField ? password : t.Stored()));
            if (nameField) ++names;
        }
    }
    EXPECT_EQ(ReadRows(m_connect).size(), names + 1);  // the names and "anna"
}

TEST_F(AdminSetupTest, DatabaseErrorIsReportedWithTheDriversText) {
    // Arguments and password are fine here, so the run gets as far as opening the connection, and
    // the failure gives status 2 instead of 1.
    const PipeRun run = RunWithPipe({"--connect", "DSN=OSTREL_NO_SUCH_SOURCE", "Admin"}, "pw\n");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("not found"), std::string::npos) << run.err;
}

// Reads from the pty master until text appears or the child closes it.
bool ReadUntil(int master, const std::string& text, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Searches everything seen so far, so a prompt split over two reads is still found. For the
    // same reason a text that was shown earlier matches at once; the two password prompts differ
    // enough that neither contains the other.
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd pfd{master, POLLIN, 0};
        // The wait is cut into steps of one second so that the deadline is looked at even when the
        // child shows nothing.
        if (poll(&pfd, 1, 1000) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(master, buffer, sizeof buffer);
        // On Linux, reading the master after the child has closed its side fails with EIO instead
        // of returning 0, so both count as the end.
        if (n <= 0) return false;  // the child closed the terminal
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Standard output and standard error arrive mixed here, because the pseudo-terminal serves as both
// for the child.
struct TerminalRun {
    int exitCode = -1;
    std::string output;  // everything that the terminal showed
};

TerminalRun RunOnTerminal(const std::string& connect, const std::string& first,
                          const std::string& second) {
    int master = -1;
    // The child's standard input becomes a real terminal, so isatty holds in the program and it
    // takes the path with two prompts.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execl(HALVANE_ADMIN_PROGRAM, HALVANE_ADMIN_PROGRAM, "--connect", connect.c_str(), "Admin",
              static_cast<char*>(nullptr));
        // Reached when the program could not be started. _exit leaves without running the clean-up
        // of the copied test process, and 127 then shows up as the exit code.
        _exit(127);
    }
    TerminalRun run;
    EXPECT_GT(pid, 0);
    if (pid <= 0) return run;
    // Each answer is typed only after its prompt, when echo is already off.
    if (ReadUntil(master, "Passwort: ", run.output)) {
        EXPECT_EQ(write(master, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        if (ReadUntil(master, "Passwort (wdh): ", run.output)) {
            EXPECT_EQ(write(master, second.data(), second.size()),
                      static_cast<ssize_t>(second.size()));
        }
    }
    // This text is not expected to appear, so the call keeps collecting output until the child
    // closes the terminal or the deadline passes. The result is ignored, as the exit status
    // decides.
    ReadUntil(master, "\x01never\x01", run.output);  // the rest, until the program ends
    // Closing the master hangs up the terminal. A child still waiting for input gets SIGHUP, so
    // waitpid does not block on it, and the exit code becomes -1.
    close(master);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST_F(AdminSetupTest, TerminalAsksTwiceWithoutEcho) {
    const TerminalRun run = RunOnTerminal(m_connect, "Geheim\n", "Geheim\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Passwort (wdh): "), std::string::npos) << run.output;
    // Typed text would show up in the output if echo were on, so its absence proves that both
    // answers were read silently.
    EXPECT_EQ(run.output.find("Geheim"), std::string::npos) << run.output;
    const std::vector<Row> rows = ReadRows(m_connect);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rights, 1);
    EXPECT_TRUE(VerifyPassword(rows[0].password, "Geheim"));
}

TEST_F(AdminSetupTest, TerminalRefusesDifferingEntries) {
    // The entries differ in the case of one letter, so a comparison that ignores case would fail
    // here.
    const TerminalRun run = RunOnTerminal(m_connect, "Geheim\n", "geheim\n");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("stimmen nicht"), std::string::npos) << run.output;
    // The part without the first letter covers both spellings.
    EXPECT_EQ(run.output.find("eheim"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(m_file));
}

TEST(AdminSetupArgs, ParsesOptionsAndTheName) {
    std::string error;
    const char* full[] = {"--if-missing", "--connect", "DSN=X", "Admin"};
    // The arguments start after the program name, as RunAdminSetup passes them, so the count is 4
    // and index 0 is already an option.
    const auto options = ParseAdminSetupArgs(4, full, error);
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->ifMissing);
    EXPECT_EQ(options->connect, "DSN=X");
    EXPECT_EQ(options->userName, "Admin");

    // The name alone leaves the other fields at the defaults of AdminSetupOptions.
    const char* plain[] = {"chef"};
    const auto defaults = ParseAdminSetupArgs(1, plain, error);
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->ifMissing);
    EXPECT_EQ(defaults->connect, "DSN=HALVANE_USERDB");
    EXPECT_EQ(defaults->userName, "chef");
}

}  // namespace
}  // namespace ostrel
