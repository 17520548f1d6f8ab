/*
 * Turns a message and its priority into one prefixed line and writes it directly to the standard
 * error descriptor.
 */
#include "server/storage/stderr_log.h"

#include <unistd.h>

#include "platform/stderr_box.h"
#include "server/context/server_context.h"

namespace ostrel {

std::string JournalPrefix(int priority) {
    if (priority == kLogEvent) return "<6>";
    if (priority >= 1 && priority <= kLogSetup) return "<3>";
    return "<7>";
}

std::string StderrLogLine(const std::string& message, int priority) {
    // A line break left in the message would start a second journal entry without a prefix.
    return JournalPrefix(priority) + "Halvane: " + OneLine(message);
}

void StderrLog(const std::string& message, int priority) {
    WriteLine(STDERR_FILENO, StderrLogLine(message, priority));
}

}  // namespace ostrel
