// The lines written to standard error as a fallback carry the journal's
// priority prefix, as the service's journal lines do.
#include "server/storage/stderr_log.h"

#include <gtest/gtest.h>

#include <string>

#include "server/context/server_context.h"
#include "server/storage/journal_log.h"

namespace ostrel {
namespace {

TEST(StderrLog, EachLineCarriesTheJournalPriorityOfItsLogPriority) {
    struct Case {
        std::string message;
        int priority;
        std::string line;
    };
    const Case cases[] = {
        {"Programmende", kLogEvent, "<6>Halvane: Programmende"},
        {"Messwert-Datensätze nicht gespeichert: 2", kLogFailure,
         "<3>Halvane: Messwert-Datensätze nicht gespeichert: 2"},
        {"unused priority", 1, "<3>Halvane: unused priority"},
        {"ClientSocket::InitCommunication : Allgemeine Exception", kLogSetup,
         "<3>Halvane: ClientSocket::InitCommunication : Allgemeine Exception"},
        {"AutoProcessData gestartet...", kLogTrace, "<7>Halvane: AutoProcessData gestartet..."},
        {"zwei\nZeilen", kLogFailure, "<3>Halvane: zwei | Zeilen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(StderrLogLine(c.message, c.priority), c.line);
        // The journal's own lines (the service's log) use the same prefix.
        if (const auto journal = JournalLine(c.message, c.priority)) {
            EXPECT_EQ(journal->substr(0, 3), c.line.substr(0, 3));
        }
    }
    ::testing::internal::CaptureStderr();
    StderrLog("Warnungen nicht gespeichert: 1", kLogFailure);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "<3>Halvane: Warnungen nicht gespeichert: 1\n");
}

}  // namespace
}  // namespace ostrel
