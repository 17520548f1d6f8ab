// Where halvane-export writes: standard output, or a file that is written
// whole or not at all. ExportOutput buffers the text and writes it in large
// blocks; a failing write throws std::system_error.
//
// A file goes first to a temporary file in the target's folder
// (".<name>.XXXXXX", then the permissions a new file gets under the umask);
// Commit flushes it to disk and renames it over the target. Until then the
// target is untouched. The temporary file is removed when the object is
// destroyed without Commit, and when SIGINT, SIGTERM, SIGHUP or SIGPIPE end
// the program meanwhile. One ExportOutput with a file at a time per process;
// not thread-safe.
#pragma once

#include <string>

namespace ostrel {

class ExportOutput {
public:
    // Standard output.
    ExportOutput();
    // The file at path, through a temporary file; throws std::system_error
    // when the temporary file cannot be created.
    explicit ExportOutput(const std::string& path);
    ~ExportOutput();
    ExportOutput(const ExportOutput&) = delete;
    ExportOutput& operator=(const ExportOutput&) = delete;

    // The buffer to append to; Write empties it once it has grown large.
    std::string& Buffer() { return m_buffer; }
    void Write();
    // Writes what is left, and for a file puts it in place.
    void Commit();

private:
    void WriteAll();

    int m_fd;
    std::string m_path;      // the target ("" for standard output)
    std::string m_tempPath;  // the temporary file while it exists
    std::string m_buffer;
};

}  // namespace ostrel
