// CInstanceLock: makes sure that one process at a time runs on a set of
// files. The constructor tries once, without waiting, to take an exclusive
// flock on the lock file (created with mode 0600, its missing folders 0700);
// the holder writes its process id into the file. The lock is held while
// the object lives and is freed by the system when the process ends in any
// way (even SIGKILL), so a stale file never locks anyone out. The file
// itself stays; only the lock counts.
//
// flock locks belong to the open file: a second CInstanceLock on the same
// path, also in the same process, finds it held. The descriptor is
// close-on-exec, so programs started by the holder do not keep the lock.
//
// Owns the descriptor. Not thread-safe (create and destroy on one thread).
#pragma once

#include <sys/types.h>

#include <string>

namespace ostrel {

class CInstanceLock {
public:
    enum class State {
        Owned,         // this object holds the lock
        HeldByOther,   // another process (or another object) holds it
        Unavailable,   // the file cannot be created or locked (Error() says why)
    };

    explicit CInstanceLock(std::string path);
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    State GetState() const { return m_state; }
    bool IsOwned() const { return m_state == State::Owned; }
    // With HeldByOther: the holder's process id as it wrote it, 0 when it
    // has not written one yet (it is just starting) or the file holds none.
    pid_t OtherPid() const { return m_otherPid; }
    // With Unavailable: the failing step and the system's text.
    const std::string& Error() const { return m_error; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;  // open while owned
    State m_state = State::Unavailable;
    pid_t m_otherPid = 0;
    std::string m_error;
};

}  // namespace ostrel
