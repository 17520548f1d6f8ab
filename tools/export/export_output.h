// Where halvane-export writes: standard output, or a file that is written
// whole or not at all (CWholeFileWriter, with the permissions a new file
// gets under the umask). ExportOutput buffers the text and writes it in
// large blocks; a failing write throws std::system_error.
//
// Until Commit the target file is untouched; the temporary file is removed
// when the object is destroyed without Commit, and when any signal that can
// be caught ends the program meanwhile. One ExportOutput with a file at a
// time per process; not thread-safe.
#pragma once

#include <memory>
#include <string>

#include "platform/whole_file.h"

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

    std::unique_ptr<CWholeFileWriter> m_file;  // null: standard output
    std::string m_buffer;
};

}  // namespace ostrel
