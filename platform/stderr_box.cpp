/*
 * Turns message boxes into single prefixed lines and writes them to a descriptor. The handler
 * passes each request through BoxLine, which flattens caption and text with OneLine, and then to
 * WriteLine. One mutex serves all descriptors.
 */
#include "platform/stderr_box.h"

#include <cerrno>
#include <mutex>

namespace ostrel {
namespace {

std::mutex g_writeMutex;

const char* JournalPrefix(MbIcon icon) {
    return icon == MbIcon::Error || icon == MbIcon::Warning ? "<3>" : "<6>";
}

}  // namespace

std::string OneLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // Skips the second half of "\r\n", so the pair gives one separator; "\n\n" gives two.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            line += " | ";
        } else {
            line += c;
        }
    }
    return line;
}

std::string BoxLine(const MessageBoxRequest& request) {
    std::string line = JournalPrefix(request.icon);
    if (!request.caption.empty()) line += OneLine(request.caption) + ": ";
    line += OneLine(request.text);
    return line;
}

void WriteLine(int fd, std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    // Held over the whole loop, because a short write needs further ones and another thread's line
    // could otherwise land in between.
    std::lock_guard lock(g_writeMutex);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

MessageBoxHandler StderrMessageBoxHandler(int fd) {
    return [fd](const MessageBoxRequest& request) {
        WriteLine(fd, BoxLine(request));
        return request.buttons == MbButtons::YesNo ? MbResult::No : MbResult::Ok;
    };
}

}  // namespace ostrel
