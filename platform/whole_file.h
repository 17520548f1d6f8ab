// CWholeFileWriter: writes a file whole or not at all. The bytes go to a
// temporary file beside the target (".<name>.tmp-<pid>-XXXXXX"); Commit
// flushes it to disk, renames it over the target and flushes the folder, so
// that after a crash the target is the old file or the new one, never half
// of one. Until Commit the target is untouched; a writer destroyed without
// Commit removes its temporary file. A new writer first removes the
// temporaries of the same target that a writer left when its process ended
// without cleaning up (killed, crashed): those whose process id no longer
// runs.
//
// RemoveOnSignals is for a command-line program that a signal may end while
// it writes: until Commit or destruction, every signal whose default action
// ends the process and that can be caught (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE, SIGXFSZ, SIGSEGV, SIGABRT, ...) first removes the temporary file,
// then ends the process as it would have. One such writer per process at a
// time, on a program's one thread; a library inside a larger program (the
// registry) does not use it.
//
// Failures throw std::system_error naming the target. Not thread-safe; one
// writer per thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>

namespace ostrel {

class CWholeFileWriter {
public:
    // Creates the temporary file with the permissions mode.
    CWholeFileWriter(std::string target, mode_t mode);
    ~CWholeFileWriter();
    CWholeFileWriter(const CWholeFileWriter&) = delete;
    CWholeFileWriter& operator=(const CWholeFileWriter&) = delete;

    void Write(std::string_view bytes);
    // fsync, rename over the target, fsync of the folder. Once only.
    void Commit();
    void RemoveOnSignals();

    const std::string& Target() const { return m_target; }
    // The temporary file ("" once committed).
    const std::string& TempPath() const { return m_tempPath; }

private:
    void Discard() noexcept;

    std::string m_target;
    std::string m_tempPath;
    int m_fd = -1;
    bool m_signals = false;
};

// Writes bytes to path whole or not at all with CWholeFileWriter; false and
// error set when it could not.
bool WriteFileWhole(const std::string& path, std::string_view bytes, mode_t mode,
                    std::error_code& error);

// The permissions a new file gets under the process's umask (0666 less it).
mode_t NewFileMode();

}  // namespace ostrel
