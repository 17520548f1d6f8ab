/*
 * Collects the exported text in one buffer and passes it on in blocks, to standard output or to
 * the temporary file behind CWholeFileWriter; the file takes its final place only in Commit.
 */
#include "tools/export/export_output.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ostrel {
namespace {

constexpr std::size_t kBlock = 1 << 16;

}  // namespace

ExportOutput::ExportOutput() {
    // Write looks at the size only after the caller has appended, so the buffer runs past one
    // block; the second block is room for that.
    m_buffer.reserve(2 * kBlock);
}

ExportOutput::ExportOutput(const std::string& path)
    : m_file(std::make_unique<CWholeFileWriter>(path, NewFileMode())) {
    m_file->RemoveOnSignals();
    m_buffer.reserve(2 * kBlock);
}

ExportOutput::~ExportOutput() = default;

void ExportOutput::Write() {
    if (m_buffer.size() >= kBlock) WriteAll();
}

void ExportOutput::WriteAll() {
    if (m_file) {
        m_file->Write(m_buffer);
        m_buffer.clear();
        return;
    }
    std::size_t done = 0;
    // write may take only part: of 70000 bytes it might accept 65536, and the next round sends the
    // other 4464.
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Standardausgabe");
        }
        done += static_cast<std::size_t>(n);
    }
    m_buffer.clear();
}

void ExportOutput::Commit() {
    WriteAll();
    if (m_file) m_file->Commit();
}

}  // namespace ostrel
