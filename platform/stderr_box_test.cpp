// Boxes as lines on standard error: the one-line rule, the journal prefixes,
// the answers, and whole lines from several threads at once (through a real
// pipe).
#include "platform/stderr_box.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

// Everything written to the pipe until its write end is closed.
class PipeReader {
public:
    // Drains the pipe on its own thread while the test writes. A pipe holds a limited amount, so
    // without a reader a test that writes about 2 MB would block for good. The thread starts in
    // the body, when m_text is already constructed.
    PipeReader() {
        EXPECT_EQ(::pipe(m_fds), 0);
        m_thread = std::thread([this] {
            char buf[4096];
            ssize_t n = 0;
            while ((n = ::read(m_fds[0], buf, sizeof buf)) > 0) m_text.append(buf, n);
        });
    }
    ~PipeReader() {
        CloseWriteEnd();
        ::close(m_fds[0]);
    }
    int WriteFd() const { return m_fds[1]; }
    // Ends the reader thread before touching m_text, which is why the string needs no lock.
    // Nothing can be written afterwards, as WriteFd then returns -1.
    std::string Text() {
        CloseWriteEnd();
        return m_text;
    }

private:
    // The order matters: the reader's loop ends only when read() returns 0, which needs the write
    // end closed, so joining first would hang. Resetting the descriptor lets the destructor call
    // this again after Text.
    void CloseWriteEnd() {
        if (m_fds[1] >= 0) ::close(m_fds[1]);
        m_fds[1] = -1;
        if (m_thread.joinable()) m_thread.join();
    }
    int m_fds[2] = {-1, -1};
    std::thread m_thread;
    std::string m_text;
};

// Only breaks at the end are dropped; a leading one still becomes a separator, and two in a row
// leave an empty piece between two separators.
TEST(StderrBox, OneLineReplacesEveryLineBreak) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a\nb", "a | b"},
        {"a\r\nb\rc", "a | b | c"},
        {"a\n\nb", "a |  | b"},
        {"trailing\n", "trailing"},
        {"trailing\r\n\n", "trailing"},
        {"\nleading", " | leading"},
        {"tab\tstays", "tab\tstays"},
        {"Umlaute äöü\nß", "Umlaute äöü | ß"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OneLine(c.text), c.line);
    }
}

// The last row has an empty caption, so the ": " is missing as well.
TEST(StderrBox, ABoxIsItsCaptionAndTextWithTheJournalsPrefix) {
    const struct {
        MessageBoxRequest request;
        const char* line;
    } cases[] = {
        {{"Die Benutzer-Datenbank kann nicht geöffnet werden.\nDatenquelle: DSN=X\n[unixODBC] no",
          "Halvane", MbIcon::Error, MbButtons::Ok},
         "<3>Halvane: Die Benutzer-Datenbank kann nicht geöffnet werden. | Datenquelle: DSN=X | "
         "[unixODBC] no"},
        {{"Datenbank-Exception", "Halvane", MbIcon::Warning, MbButtons::Ok},
         "<3>Halvane: Datenbank-Exception"},
        {{"To be done...", "Hilfe", MbIcon::Information, MbButtons::Ok},
         "<6>Hilfe: To be done..."},
        {{"Sind Sie sicher?", "Frage", MbIcon::Question, MbButtons::YesNo},
         "<6>Frage: Sind Sie sicher?"},
        {{"ohne Symbol", "", MbIcon::None, MbButtons::Ok}, "<6>ohne Symbol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(BoxLine(c.request), c.line);
    }
}

TEST(StderrBox, TheHandlerWritesTheLineAndAnswersNoToQuestions) {
    PipeReader pipe;
    const MessageBoxHandler previous = SetMessageBoxHandler(StderrMessageBoxHandler(pipe.WriteFd()));
    EXPECT_EQ(ShowAppMessageBox("Halvane läuft bereits.", MbIcon::Error), MbResult::Ok);
    EXPECT_EQ(ShowMessageBox("Sind Sie sicher?", "Frage", MbIcon::Question, MbButtons::YesNo),
              MbResult::No);
    // The handler holds the pipe's descriptor number, so it is taken out before Text closes that
    // descriptor.
    SetMessageBoxHandler(previous);
    EXPECT_EQ(pipe.Text(), "<3>" + ApplicationName() +
                               ": Halvane läuft bereits.\n<6>Frage: Sind Sie sicher?\n");
}

TEST(StderrBox, LinesOfSeveralThreadsStayWhole) {
    // Longer than a pipe writes at once, so that a line takes several writes.
    constexpr int kThreads = 4;
    // A line with its newline has 10,001 bytes, more than the 4,096 that Linux writes to a pipe
    // atomically. Whole lines therefore depend on the lock in WriteLine.
    constexpr int kLines = 50;
    std::set<std::string> expected;
    // Each thread repeats its own letter, so a line mixed from two threads matches no entry.
    for (int t = 0; t < kThreads; ++t) expected.insert(std::string(10000, static_cast<char>('a' + t)));
    PipeReader pipe;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            const std::string line(10000, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) WriteLine(pipe.WriteFd(), line);
        });
    }
    // The writers must be done before Text closes the write end they use.
    for (std::thread& writer : writers) writer.join();
    const std::string text = pipe.Text();
    int lines = 0;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        ++lines;
        ASSERT_EQ(expected.count(text.substr(start, end - start)), 1u) << "line " << lines;
    }
    // After the loop, start is just past the last newline; equality means no unfinished line
    // follows.
    EXPECT_EQ(start, text.size());
    EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace ostrel
