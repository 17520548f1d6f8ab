// The order in which CServerCore closes its databases: the measured-value
// worker first, so that its last lines (rows written late, rows that could
// not be written) reach [LogTab] while the log is still open, before the
// program's last line.
#include "server/core/server_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/core/core_test_support.h"
#include "tests/support/sqlite_lock.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(ServerCoreClose, TheMeasuredWorkersLastLinesReachTheLog) {
    struct Case {
        const char* name;
        bool heldAtClose;  // [Daten] still cannot be written at the end
        std::string line;
    };
    const Case cases[] = {
        {"written by the last attempt", false, "Messwert-Datensätze nachträglich gespeichert: 2"},
        {"never written", true, "Messwert-Datensätze nicht gespeichert: 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CoreFixture f(false);
        // A write that meets the held file fails after 100 ms.
        f.core.SetDBConnectStrings(f.userDB, f.wertDB + "Timeout=100;", f.logDB);
        f.Open();
        CMeasuredDataManager& measured = f.core.GetMeasuredDataManager();
        measured.SetRetryInterval(std::chrono::hours(1));
        auto held = std::make_unique<test::SqliteLock>(f.env.Path("wert.db"));
        ASSERT_TRUE(held->Locked());
        f.core.AutoProcessData();
        f.core.AutoProcessData();
        ASSERT_TRUE(measured.WaitIdle());
        ASSERT_EQ(measured.PendingCount(), 2u);
        if (!c.heldAtClose) held.reset();

        ::testing::internal::CaptureStderr();
        f.core.CloseDatabases("Programmende");
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        held.reset();

        std::vector<std::string> stored;
        for (const test::LogRow& row : test::ReadLogRows(f.logDB)) stored.push_back(row.message);
        EXPECT_NE(std::find(stored.begin(), stored.end(), c.line), stored.end())
            << ::testing::PrintToString(stored);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back(), "Programmende") << ::testing::PrintToString(stored);
        if (c.heldAtClose) {
            EXPECT_NE(stderrText.find("<3>Halvane: " + c.line + "\n"), std::string::npos)
                << stderrText;
        }
    }
}

}  // namespace
}  // namespace ostrel
