// Restarts the PostgreSQL test server while a log manager is open, so it must
// run alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "server/storage/log_manager.h"
#include "server/storage/log_test_support.h"
#include "tests/support/pg_database.h"

namespace ostrel {
namespace {

using test::FakeLogWindow;
using test::ReadLogRows;
using test::ReadWarningRows;
using test::RecordingContext;

// Drives one CLogManager through two restarts of the PostgreSQL test server and looks at its
// message boxes, its window and the stored rows. The restart goes through the server script and
// has finished when the helper returns, so the next call on the manager is the first to use the
// dropped connection. A log line plays that part after the first restart and a warning after the
// second. The recorded boxes are cleared after each outage, so that each check sees only what came
// since.
void RestartServer() {
    const char* data = std::getenv("OSTREL_TEST_PG_DATADIR");
    // Must come before the command is put together, since adding a null pointer to a string is
    // undefined. The assertion leaves only this helper, not the test that called it.
    ASSERT_NE(data, nullptr);
    // Climbs from the source file to the root of the tree: /src/server/storage/x.cpp gives
    // /src/server/storage, /src/server and then /src.
    const std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
        "scripts/pg-test-server.sh";
    const std::string command = script.string() + " restart '" + data + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::vector<std::string> StoredMessages(const std::string& connect) {
    std::vector<std::string> messages;
    for (const auto& row : ReadLogRows(connect)) messages.push_back(row.message);
    return messages;
}

MessageBoxRequest DatabaseBox() {
    return {"Datenbank-Exception", ApplicationName(), MbIcon::Warning, MbButtons::Ok};
}

TEST(LogManagerRestartTest, OutageIsReportedOnceAndLaterLinesAndWarningsAreStored) {
    const std::string connect = test::FreshPostgresDatabase();
    // Checks the same variable that RestartServer needs, so the test is skipped instead of failing
    // halfway.
    if (connect.empty() || std::getenv("OSTREL_TEST_PG_DATADIR") == nullptr) {
        GTEST_SKIP() << "no PostgreSQL test server";
    }
    MessageBoxRecorder boxes;
    RecordingContext context(connect);
    CLogManager manager(context);
    manager.Open();
    FakeLogWindow window;
    manager.SetMainWindow(&window);
    manager.Log("vor dem Neustart", kLogEvent);
    manager.AddWarning(Storm, "AutoWarning");
    // No box may come before the restart, or the one counted below could not be put down to it.
    ASSERT_TRUE(boxes.Boxes().empty());

    // The first line after the restart meets the dropped connection.
    RestartServer();
    manager.Log("während des Ausfalls", kLogFailure);
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{DatabaseBox()});
    boxes.Clear();
    manager.Log("nach dem Neustart", kLogEvent);
    manager.Log("weiter", kLogTrace);
    manager.AddWarning(BlackIce, "Anna");
    const auto warnings = manager.GetWarnings();
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_NE(warnings, nullptr);
    ASSERT_EQ(warnings->size(), 2u);
    EXPECT_EQ((*warnings)[0].GetUser(), "AutoWarning");
    EXPECT_EQ((*warnings)[1].GetUser(), "Anna");

    // A warning that meets the dropped connection is reported and not stored;
    // the log goes on.
    RestartServer();
    manager.AddWarning(Storm, "Bernd");
    EXPECT_EQ(boxes.Boxes(), std::vector<MessageBoxRequest>{DatabaseBox()});
    boxes.Clear();
    manager.Log("nach dem zweiten Neustart", kLogEvent);
    EXPECT_TRUE(boxes.Boxes().empty());

    EXPECT_EQ(StoredMessages(connect),
              (std::vector<std::string>{"vor dem Neustart", "nach dem Neustart", "weiter",
                                        "nach dem zweiten Neustart"}));
    EXPECT_EQ(ReadWarningRows(connect), *manager.GetWarnings());
    EXPECT_EQ(manager.GetWarnings()->size(), 2u);
    // The window showed every line, the one the database missed included.
    ASSERT_EQ(window.m_lines.size(), 5u);
    EXPECT_EQ(window.m_lines[1].message, "während des Ausfalls");
    EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
}  // namespace ostrel
