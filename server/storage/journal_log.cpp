/*
 * Writes a log line to m_fd once JournalLine has prefixed it and joined its line breaks; a
 * priority outside kLogEvent to kLogSetup gives nullopt and is skipped.
 */
#include "server/storage/journal_log.h"

#include "platform/stderr_box.h"
#include "server/context/server_context.h"
#include "server/storage/stderr_log.h"

namespace ostrel {

std::optional<std::string> JournalLine(const std::string& message, int priority) {
    if (priority < kLogEvent || priority > kLogSetup) return std::nullopt;
    return JournalPrefix(priority) + OneLine(message);
}

void CJournalLog::AddLogLine(const std::string& message, const std::string&, int priority) {
    if (const std::optional<std::string> line = JournalLine(message, priority)) {
        WriteLine(m_fd, *line);
    }
}

}  // namespace ostrel
