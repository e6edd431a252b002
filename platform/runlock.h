#pragma once
// One backup or mirror copy at a time per backup folder. A run holds an
// advisory lock on a small file of ours inside the backup folder for as long
// as it works; a second run, from this program or another copy of it, finds
// the lock taken and is refused at once. The system drops the lock when the
// holding process ends, however it ends, so a killed run never leaves the
// folder locked. The lock file itself is never packed nor copied into a
// mirror (see isRunLockName).

#include "platform/systemerror.h"

#include <string>

namespace salvenda::platform {

class RunLock {
public:
    enum class State {
        Held,  // this run holds the lock
        Busy,  // another run holds it
        Unavailable,  // the lock file cannot be made (a read-only folder): no lock
    };

    RunLock() = default;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();  // releases the lock

    // Tries once, without waiting, to take the lock of `folder`. On Busy,
    // holder() tells who holds it, as far as the holder wrote it down; on
    // Unavailable, error() says why (AccessDenied in a read-only folder,
    // NotFound when there is no folder, IsLink when a link lies in the lock
    // file's place: it is never followed).
    State acquire(const std::string& folder);
    void release();

    bool held() const { return fd_ >= 0; }
    const SystemError& error() const { return error_; }
    // "proceso <pid> en <host>" of the run holding the lock, or empty.
    const std::string& holder() const { return holder_; }
    // The lock file's full path (set by acquire).
    const std::string& path() const { return path_; }

    // The lock file's name.
    static const char* fileName();

private:
    int fd_ = -1;
    SystemError error_;
    std::string holder_;
    std::string path_;
};

// True for the name of the lock file.
bool isRunLockName(const std::string& name);

}  // namespace salvenda::platform
