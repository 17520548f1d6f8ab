// Log lines that go to standard error as a fallback (the log database is
// away or already closed, a worker cannot report otherwise): one line each,
// "Halvane: <message>", with the journal's priority prefix, so that the
// system journal files it right under systemd:
//
//   priority 0 (event)              "<6>"
//   priorities 1, 2, 3 (failures)   "<3>"
//   priority 4 (trace) and others   "<7>"
//
// Line breaks inside a message become " | ". Thread-safe (one write per line).
#pragma once

#include <string>

namespace ostrel {

// The journal's prefix for a log priority (see above).
std::string JournalPrefix(int priority);

// The line StderrLog writes (without "\n").
std::string StderrLogLine(const std::string& message, int priority);

// Writes StderrLogLine to standard error.
void StderrLog(const std::string& message, int priority);

}  // namespace ostrel
