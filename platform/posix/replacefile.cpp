#include "platform/replacefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace salvenda::platform {

namespace {

std::string folderPart(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string namePart(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string leftoverPrefix(const std::string& target)
{
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about
    // "literal" + std::string&&.
    std::string prefix(".");
    prefix += namePart(target);
    prefix += ".partial-";
    return prefix;
}

// The process's umask without changing it (umask() would race other
// threads), read once: the program never changes it, and a restore of
// thousands of small files would otherwise read it for each.
mode_t currentUmask()
{
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0)
                return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
        return mode_t(022);
    }();
    return mask;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

SystemError syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return SystemError::fromErrno(errno, folder);
    // Some file systems cannot flush a folder and answer EINVAL (several
    // FUSE and network file systems): their renames are as durable as they
    // make them, and no retry of ours would change that, so a replacement
    // there is not failed for it.
    SystemError error;
    if (::fsync(fd) != 0 && errno != EINVAL)
        error = SystemError::fromErrno(errno, folder);
    ::close(fd);
    return error;
}

SystemError ReplaceFile::create(const std::string& target)
{
    discard();
    target_ = target;
    replaced_ = false;
    std::string pattern = folderPart(target) + "/" + leftoverPrefix(target) + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        return SystemError::fromErrno(errno, folderPart(target));
    fd_ = fd;
    temporary_ = buffer.data();
    // Held for the whole write: removeLeftovers() of another run skips a
    // file that is still locked, and the lock dies with the process.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    struct stat st { };
    mode_t mode = 0666 & ~currentUmask();
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;
    ::fchmod(fd_, mode);
    if (::fstat(fd_, &st) == 0) {
        device_ = static_cast<std::uint64_t>(st.st_dev);
        inode_ = static_cast<std::uint64_t>(st.st_ino);
    }
    return {};
}

SystemError ReplaceFile::write(const std::byte* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return SystemError::fromErrno(errno, target_);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

SystemError ReplaceFile::writeAt(const std::byte* data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return SystemError::fromErrno(errno, target_);
        }
        data += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

SystemError ReplaceFile::truncate(std::uint64_t size)
{
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        return SystemError::fromErrno(errno, target_);
    if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0)
        return SystemError::fromErrno(errno, target_);
    return {};
}

SystemError ReplaceFile::setModificationTime(std::int64_t seconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    if (::futimens(fd_, times) != 0)
        return SystemError::fromErrno(errno, target_);
    return {};
}

SystemError ReplaceFile::setPermissions(std::uint32_t bits)
{
    if (::fchmod(fd_, static_cast<mode_t>(bits & 07777)) != 0)
        return SystemError::fromErrno(errno, target_);
    return {};
}

SystemError ReplaceFile::commit()
{
    if (fd_ < 0)
        return SystemError::fromErrno(EBADF, target_);
    if (durable && ::fsync(fd_) != 0)
        return SystemError::fromErrno(errno, target_);
    if (beforeRename)
        beforeRename();
    // Renamed while still open, and so still locked: another writer
    // clearing leftovers in this folder (another backup folder copied into
    // the same mirror) never finds it unlocked under its temporary name.
    // Closed only once it has its new name.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        return SystemError::fromErrno(errno, target_);
    temporary_.clear();
    replaced_ = true;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0)
        return SystemError::fromErrno(errno, target_);
    return durable ? syncFolder(folderPart(target_)) : SystemError();
}

SystemError flushFileSystem(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return SystemError::fromErrno(errno, path);
    const int flushed = ::syncfs(fd);
    const int code = errno;
    ::close(fd);
    return flushed == 0 ? SystemError() : SystemError::fromErrno(code, path);
}

void ReplaceFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

std::string ReplaceFile::temporaryPathFor(const std::string& target)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random {std::random_device {}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string path = folderPart(target) + "/" + leftoverPrefix(target);
    for (int i = 0; i < 6; ++i)
        path += alphabet[pick(random)];
    return path;
}

std::string ReplaceFile::folderOf(const std::string& target) { return folderPart(target); }

std::string ReplaceFile::leftoverPrefixOf(const std::string& target) { return leftoverPrefix(target); }

int ReplaceFile::removeUnlocked(const std::string& folder, const std::function<bool(const std::string&)>& matches,
                                const std::function<void(const std::string&, const SystemError&)>& failed)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return 0;
    std::vector<std::string> found;
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string name = item->d_name;
        if (matches(name))
            found.push_back(name);
    }
    int removed = 0;
    const auto remove = [&](const std::string& name, const std::string& path) {
        if (::unlink(path.c_str()) == 0)
            ++removed;
        else if (failed && errno != ENOENT)
            failed(name, SystemError::fromErrno(errno, path));
    };
    for (const auto& name : found) {
        const std::string path = folder + "/" + name;
        // Not blocking: something of that name that is a named pipe would
        // otherwise wait for a writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            struct stat st { };
            if (errno == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                remove(name, path);
            continue;
        }
        struct stat st { };
        // Only our own kind of file, and only when no live writer holds it.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            remove(name, path);
        ::close(fd);
    }
    return removed;
}

}  // namespace salvenda::platform
