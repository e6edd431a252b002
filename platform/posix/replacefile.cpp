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

std::string leftoverPrefix(const std::string& target) { return "." + namePart(target) + ".partial-"; }

// The process's umask without changing it (umask() would race other threads).
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

int syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    if (::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    ::close(fd);
    return error;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

ReplaceFile::~ReplaceFile() { discard(); }

int ReplaceFile::create(const std::string& target)
{
    discard();
    target_ = target;
    std::string pattern = folderPart(target) + "/" + leftoverPrefix(target) + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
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
    return 0;
}

int ReplaceFile::write(const std::byte* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int ReplaceFile::writeAt(const std::byte* data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int ReplaceFile::truncate(std::uint64_t size)
{
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        return errno;
    if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0)
        return errno;
    return 0;
}

int ReplaceFile::commit()
{
    if (::fsync(fd_) != 0)
        return errno;
    if (::close(fd_) != 0) {
        fd_ = -1;
        return errno;
    }
    fd_ = -1;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        return errno;
    temporary_.clear();
    return syncFolder(folderPart(target_));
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

bool ReplaceFile::isLeftoverName(const std::string& name)
{
    // "." + a name of at least one character + ".partial-" + six characters
    // of mkostemp's alphabet.
    static const std::string marker = ".partial-";
    if (name.size() < 1 + 1 + marker.size() + 6 || name[0] != '.')
        return false;
    const std::size_t at = name.size() - 6 - marker.size();
    if (name.compare(at, marker.size(), marker) != 0)
        return false;
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

int ReplaceFile::removeLeftovers(const std::string& target)
{
    const std::string prefix = leftoverPrefix(target);
    return removeUnlocked(folderPart(target), [&](const std::string& name) {
        return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
    });
}

int ReplaceFile::removeLeftoversIn(const std::string& folder,
                                   const std::function<void(const std::string& name, int error)>& failed)
{
    return removeUnlocked(
        folder, [](const std::string& name) { return isLeftoverName(name); }, failed);
}

int ReplaceFile::removeUnlocked(const std::string& folder, const std::function<bool(const std::string&)>& matches,
                                const std::function<void(const std::string&, int)>& failed)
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
    for (const auto& name : found) {
        const std::string path = folder + "/" + name;
        // Not blocking: something of that name that is a named pipe would
        // otherwise wait for a writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st { };
        // Only our own kind of file, and only when no live writer holds it.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::unlink(path.c_str()) == 0)
                ++removed;
            else if (failed && errno != ENOENT)
                failed(name, errno);
        }
        ::close(fd);
    }
    return removed;
}

}  // namespace salvenda::platform
