/*
 * Examines nodes, lists folders, reads link targets and reads regular files through InputFile.
 * Results come back as a SystemError, or through an error argument where the return value carries
 * data. An InputFile is opened first, which checks the node's type on the descriptor itself; its
 * reads, hole search and examination then work on that descriptor, and its stored path serves the
 * error messages.
 */
#include "platform/fileaccess.h"

#include "platform/posix/nodeinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace salvenda::platform {

NodeInfo nodeInfoOf(const struct stat& st)
{
    NodeInfo info;
    if (S_ISREG(st.st_mode))
        info.type = NodeType::Regular;
    else if (S_ISDIR(st.st_mode))
        info.type = NodeType::Folder;
    else if (S_ISLNK(st.st_mode))
        info.type = NodeType::Link;
    else
        info.type = NodeType::Special;
    info.size = static_cast<std::uint64_t>(st.st_size);
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: 0100644
    // becomes 0644.
    info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.mtimeSeconds = st.st_mtim.tv_sec;
    info.mtimeNanos = st.st_mtim.tv_nsec;
    info.ctimeSeconds = st.st_ctim.tv_sec;
    info.ctimeNanos = st.st_ctim.tv_nsec;
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    return info;
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// A link is described as a link, even when its target is gone. On failure the result is a default
// NodeInfo, so the caller must look at `error`, which success clears.
NodeInfo examineNode(const std::string& path, SystemError& error)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0) {
        error = SystemError::fromErrno(errno, path);
        return {};
    }
    error = {};
    return nodeInfoOf(st);
}

// Follows links, unlike examineNode: a link to a folder passes as a folder.
SystemError examineFolder(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return SystemError::fromErrno(errno, path);
    if (!S_ISDIR(st.st_mode))
        return SystemError::of(SystemError::Condition::NotAFolder, path);
    return {};
}

SystemError checkCanCreateIn(const std::string& path)
{
    // Adding an entry to a folder takes both write and search permission.
    if (::access(path.c_str(), W_OK | X_OK) != 0)
        return SystemError::fromErrno(errno, path);
    return {};
}

// Calls `visit` while the folder is still open, in the order the system gives, which is not
// sorted. On a read error the names already visited stay visited.
SystemError listFolder(const std::string& path, const std::function<void(const std::string&)>& visit)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir)
        return SystemError::fromErrno(errno, path);
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item)
            return SystemError::fromErrno(errno, path);
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        visit(name);
    }
}

SystemError readLinkTarget(const std::string& path, std::string& target)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return SystemError::fromErrno(errno, path);
        // readlink cuts a long target without saying so and adds no null. A full buffer may
        // therefore be a cut one: a target of exactly 256 bytes is read again with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

// No node counts as hidden here, not even one whose name begins with a dot.
bool isHiddenNode(const std::string&) { return false; }

SystemError checkWritable(const std::string& path)
{
    return ::access(path.c_str(), W_OK) == 0 ? SystemError() : SystemError::fromErrno(errno, path);
}

void InputFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close harmless, as open() closes first whatever the state.
    fd_ = -1;
}

SystemError InputFile::open(const std::string& path, NodeInfo& info)
{
    close();
    // O_NONBLOCK keeps a named pipe from waiting for a writer before its type is known; O_NOFOLLOW
    // refuses a link as the last part of the path.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A socket, or a device file whose device is not there, cannot be
        // opened at all.
        if (errno == ENXIO)
            return SystemError::of(SystemError::Condition::NotAFile, path);
        return SystemError::fromErrno(errno, path);
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        // Kept because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return SystemError::fromErrno(error, path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return SystemError::of(
            S_ISDIR(st.st_mode) ? SystemError::Condition::IsAFolder : SystemError::Condition::NotAFile, path);
    }
    // Back to blocking reads now that it is known to be a regular file.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Taken over once the checks have passed: after a failed open the object holds no descriptor
    // and `info` is untouched.
    fd_ = fd;
    path_ = path;
    info = nodeInfoOf(st);
    return {};
}

namespace {
// Reads until `size` bytes or the end of the file; `readSome` is read or
// pread at the right offset.
template <typename ReadSome>
std::int64_t readFully(std::byte* buffer, std::size_t size, const std::string& path, SystemError& error,
                       ReadSome readSome)
{
    // A read may give less than asked, so the rest is asked for again. A count below `size` thus
    // means the end of the file, and 0 that nothing was left. An error returns -1 even when some
    // bytes have already arrived.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = readSome(buffer + done, size - done, done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = SystemError::fromErrno(errno, path);
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    error = {};
    return static_cast<std::int64_t>(done);
}
}  // namespace

std::int64_t InputFile::read(std::byte* buffer, std::size_t size, SystemError& error)
{
    // Continues from the file position, which the system advances, so the count done is not
    // needed.
    return readFully(buffer, size, path_, error,
                     [this](std::byte* at, std::size_t left, std::size_t) { return ::read(fd_, at, left); });
}

std::int64_t InputFile::readAt(std::byte* buffer, std::size_t size, std::uint64_t offset, SystemError& error)
{
    return readFully(buffer, size, path_, error, [this, offset](std::byte* at, std::size_t left, std::size_t done) {
        // pread leaves the position of read() alone, so the offset must advance by hand: from
        // 1000, after 300 bytes, the next call asks at 1300.
        return ::pread(fd_, at, left, static_cast<off_t>(offset + done));
    });
}

// Finds the next stretch of data at or after `offset`, so that holes can be skipped. With size
// 100000 and data from 8192 to 12288, offset 0 gives begin 8192 and end 12288. When only a hole
// remains, begin and end both equal `size`.
void InputFile::nextData(std::uint64_t offset, std::uint64_t size, std::uint64_t& begin, std::uint64_t& end)
{
    begin = offset;
    end = size;
    if (offset >= size)
        return;
    // Asking moves the file position: it is put back for read().
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) {
        // ENXIO: nothing but a hole up to the end. Any other error (a file
        // system without holes that refuses to say): all of it is data.
        if (errno == ENXIO)
            begin = size;
    } else {
        // The file may have grown since `size` was taken, so both ends are held to it. If the hole
        // cannot be found, the data runs to `size`.
        begin = std::min<std::uint64_t>(static_cast<std::uint64_t>(data), size);
        const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
        if (hole >= 0)
            end = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size);
        end = std::max(end, begin);
    }
    if (position >= 0)
        ::lseek(fd_, position, SEEK_SET);
}

// Asks the open descriptor, so the answer concerns the file being read even if its path now names
// another.
SystemError InputFile::examine(NodeInfo& info) const
{
    struct stat st { };
    if (::fstat(fd_, &st) != 0)
        return SystemError::fromErrno(errno, path_);
    info = nodeInfoOf(st);
    return {};
}

}  // namespace salvenda::platform
