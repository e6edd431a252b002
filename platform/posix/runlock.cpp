#include "platform/runlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace salvenda::platform {

namespace {

std::string readHolder(int fd)
{
    char buffer[256];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0)
        return {};
    std::string text(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace

void RunLock::release()
{
    if (fd_ >= 0) {
        // The file stays: removing it would let a third run lock a new file
        // while a second one still waits on the old one.
        ::close(fd_);
        fd_ = -1;
    }
}

RunLock::State RunLock::acquire(const std::string& folder)
{
    release();
    error_ = {};
    holder_.clear();
    path_ = folder.empty() || folder.back() != '/' ? folder + "/" + fileName() : folder + fileName();
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        error_ = SystemError::fromErrno(errno, path_);
        return State::Unavailable;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        error_ = SystemError::fromErrno(errno, path_);
        ::close(fd);
        return State::Unavailable;
    }
    if (!S_ISREG(st.st_mode)) {
        // Something of ours would never be anything but a file.
        error_ = SystemError::of(SystemError::Condition::NotAFile, path_);
        ::close(fd);
        return State::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        if (lockError == EWOULDBLOCK) {
            holder_ = readHolder(fd);
            ::close(fd);
            return State::Busy;
        }
        // A file system without locks: the run goes on unlocked.
        error_ = SystemError::fromErrno(lockError, path_);
        ::close(fd);
        return State::Unavailable;
    }
    fd_ = fd;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    const std::string who =
        "proceso " + std::to_string(::getpid()) + (host[0] ? std::string(" en ") + host : std::string()) + "\n";
    if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd_, who.data(), who.size(), 0);
    }
    return State::Held;
}

}  // namespace salvenda::platform
