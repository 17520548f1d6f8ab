// The service's log lines on standard error: which priorities go out with
// which prefix, one line each, through the real log manager.
#include "server/storage/journal_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "server/core/core_test_support.h"

namespace ostrel {
namespace {

// Each case pairs a message and priority with the line expected, std::nullopt where nothing may go
// out, as for the out-of-range 5 and -1. The last case has line breaks in its message: the inner
// one becomes " | " and the trailing one is dropped, so one event stays one line.
TEST(JournalLog, EventsAndFailuresGoOutWithTheirPrefixTraceLinesDoNot) {
    const struct {
        const char* message;
        int priority;
        std::optional<std::string> line;
    } cases[] = {
        {"Programmende", kLogEvent, "<6>Programmende"},
        {"Fehler beim Einlesen der Messdaten!!", kLogFailure,
         "<3>Fehler beim Einlesen der Messdaten!!"},
        {"ClientSocket::InitCommunication : Allgemeine Exception", kLogSetup,
         "<3>ClientSocket::InitCommunication : Allgemeine Exception"},
        {"unused priority", 1, "<3>unused priority"},
        {"ClientSocket::OnReceive...", kLogTrace, std::nullopt},
        {"out of range", 5, std::nullopt},
        {"out of range", -1, std::nullopt},
        {"DB-Exception: \"State:HY000\"\n\"database is locked\"\n", kLogFailure,
         "<3>DB-Exception: \"State:HY000\" | \"database is locked\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(JournalLine(c.message, c.priority), c.line);
    }
}

// A pipe takes the place of standard error. Nothing reads it until all is logged, which works
// because these few lines fit in its buffer.
TEST(JournalLog, TheLogManagerWritesThroughItLikeThroughTheWindow) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    test::CoreFixture f;
    CJournalLog journal(fds[1]);
    f.core.SetMainWindow(&journal);
    f.core.Log("Programm erfolgreich gestartet!", kLogEvent);
    f.core.Log("ListenSocket::OnAccept", kLogTrace);
    f.core.Log("Netz: Ungültige Warnungsprotokoll-Anforderung von 'anna'", kLogFailure);
    // Detached while journal still exists, since it is destroyed before f at the end of the test.
    f.core.ClearMainWindow();
    f.core.Log("Programmende", kLogEvent);  // no longer written
    ::close(fds[1]);
    // read returns 0 and ends the loop only because the write end is closed; otherwise it would
    // block once the text is drained.
    std::string text;
    char buf[1024];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, n);
    ::close(fds[0]);
    EXPECT_EQ(text,
              "<6>Programm erfolgreich gestartet!\n"
              "<3>Netz: Ungültige Warnungsprotokoll-Anforderung von 'anna'\n");
    // [LogTab] keeps every line as before.
    const auto lines = f.LogLines();
    // The four messages logged above, the trace line and the one after detaching among them.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.back(), std::make_pair(std::string("Programmende"), 0));
}

}  // namespace
}  // namespace ostrel
