#include "platform/filecopy.h"

#include "platform/copypieces.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace salvenda::platform {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    { }
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and tells whether the close failed (a late write error).
    int close()
    {
        if (m_fd < 0)
            return 0;
        const int result = ::close(m_fd);
        m_fd = -1;
        return result == 0 ? 0 : errno;
    }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

constexpr std::size_t kBuffer = std::size_t(1) << 20;

using Clock = std::chrono::steady_clock;

// Asks the kernel to start writing the piece just copied, so that the final
// flush before the rename has little left to wait for.
void startWriteback(int fd, std::uint64_t offset, std::uint64_t length)
{
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

bool inKernelCopyUnsupported(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM
           || error == EBADF || error == ETXTBSY;
}

// Plain reads and writes of up to `want` bytes from the current offsets.
// Returns the bytes copied (0 at the end of the source), or -1 with `error`
// (a failed read concerns `source`, a failed write `destination`).
std::int64_t copyPieceByReading(int in, int out, std::uint64_t want, char* buffer, const std::string& source,
                                const std::string& destination, SystemError& error)
{
    std::uint64_t done = 0;
    while (done < want) {
        const ssize_t got = ::read(in, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, want - done)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = SystemError::fromErrno(errno, source);
            return -1;
        }
        if (got == 0)
            break;
        const char* p = buffer;
        std::size_t left = static_cast<std::size_t>(got);
        while (left > 0) {
            const ssize_t put = ::write(out, p, left);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                error = SystemError::fromErrno(errno, destination);
                return -1;
            }
            p += put;
            left -= static_cast<std::size_t>(put);
        }
        done += static_cast<std::uint64_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

// Copies the whole content of `in` into the empty file `out`: in the kernel
// where it can (no data passes through us), by reading and writing where it
// cannot; in pieces, each handed to the disk and reported once copied.
SystemError copyContent(int in, int out, std::uint64_t size, const std::string& source, const std::string& destination,
                        const CopyProgress& progress, bool& stopped)
{
    // A clone shares the extents on file systems that have them (Btrfs, XFS):
    // no data moves at all.
    if (size > 0 && ::ioctl(out, FICLONE, in) == 0) {
        if (progress && !progress(size))
            stopped = true;
        return {};
    }
    std::unique_ptr<char[]> buffer;  // only for reading and writing
    CopyPieces pieces;
    std::uint64_t offset = 0;
    for (;;) {
        const auto start = Clock::now();
        std::int64_t copied = 0;
        if (!buffer) {
            const ssize_t result = ::copy_file_range(in, nullptr, out, nullptr, pieces.next(), 0);
            if (result < 0) {
                if (errno == EINTR)
                    continue;
                if (offset != 0 || !inKernelCopyUnsupported(errno))
                    return SystemError::fromErrno(errno, destination);
            }
            // Some file systems (procfs, some network ones) give nothing
            // through the in-kernel copy although there is content.
            if (result < 0 || (result == 0 && offset == 0 && size > 0)) {
                buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
                continue;
            }
            copied = result;
        } else {
            SystemError error;
            copied = copyPieceByReading(in, out, pieces.next(), buffer.get(), source, destination, error);
            if (copied < 0)
                return error;
        }
        if (copied == 0)
            return {};
        const auto bytes = static_cast<std::uint64_t>(copied);
        startWriteback(out, offset, bytes);
        offset += bytes;
        pieces.took(bytes, Clock::now() - start);
        if (progress && !progress(bytes)) {
            stopped = true;
            return {};
        }
    }
}

CopyStatus failed(CopyStep step, SystemError error)
{
    CopyStatus status;
    status.step = step;
    status.error = std::move(error);
    return status;
}

}  // namespace

CopyStatus PendingCopy::commit(const KeepGoing& keepGoing)
{
    if (!valid())
        return failed(CopyStep::Finish, SystemError::fromErrno(EBADF, m_file.target()));
    const int fd = handle();
    if (keepGoing) {
        // Written and waited for piece by piece; the fsync below then has
        // only what is left (the file's own data on the disk) to do. Errors
        // here are the fsync's to report.
        struct stat info { };
        const std::uint64_t size = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
        CopyPieces pieces;
        for (std::uint64_t offset = 0;;) {
            if (!keepGoing()) {
                discard();
                CopyStatus status;
                status.stopped = true;
                return status;
            }
            if (offset >= size)
                break;
            const std::uint64_t length = std::min(pieces.next(), size - offset);
            const auto start = Clock::now();
            ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            pieces.took(length, Clock::now() - start);
            offset += length;
        }
    }
    // Durable first, then renamed (by the replacement, which flushes the
    // folder too): a crash at any point leaves the destination either as it
    // was or complete.
    if (::fsync(fd) != 0) {
        const SystemError error = SystemError::fromErrno(errno, m_file.target());
        discard();
        return failed(CopyStep::Finish, error);
    }
    return replaceDestination();
}

CopyStatus writeCopy(const std::string& source, const std::string& destination, const CopyProgress& progress,
                     PendingCopy& pending)
{
    pending.discard();
    const std::string& sourceText = source;
    const std::string& destinationText = destination;
    // Not blocking while it is not known to be a regular file: opening a
    // named pipe would wait for a writer that may never come.
    FileDescriptor in(::open(sourceText.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) {
        // A socket, or a device file whose device is not there, cannot be
        // opened at all.
        if (errno == ENXIO)
            return failed(CopyStep::OpenSource, SystemError::of(SystemError::Condition::NotAFile, sourceText));
        return failed(CopyStep::OpenSource, SystemError::fromErrno(errno, sourceText));
    }
    struct stat info { };
    if (::fstat(in.get(), &info) != 0)
        return failed(CopyStep::OpenSource, SystemError::fromErrno(errno, sourceText));
    if (!S_ISREG(info.st_mode)) {
        const auto condition =
            S_ISDIR(info.st_mode) ? SystemError::Condition::IsAFolder : SystemError::Condition::NotAFile;
        return failed(CopyStep::OpenSource, SystemError::of(condition, sourceText));
    }
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    PendingCopy copy;
    if (SystemError error = copy.m_file.create(destinationText))
        return failed(CopyStep::CreateTemp, std::move(error));
    const int out = copy.handle();

    CopyStatus status;
    if (SystemError error = copyContent(in.get(), out, static_cast<std::uint64_t>(info.st_size), sourceText,
                                        destinationText, progress, status.stopped))
        return failed(CopyStep::Transfer, std::move(error));
    if (status.stopped)
        return status;  // `copy` removes its temporary file
    // Permission bits are kept where the file system has them; file systems
    // without them (FAT, some network shares) refuse, which loses nothing.
    ::fchmod(out, info.st_mode & 07777);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(out, times) != 0)
        return failed(CopyStep::Finish, SystemError::fromErrno(errno, destinationText));
    pending = std::move(copy);
    return status;
}

CopyStatus replaceWithLinkCopy(const std::string& source, const std::string& destination)
{
    const std::string& sourceText = source;
    const std::string& destinationText = destination;
    struct stat info { };
    if (::lstat(sourceText.c_str(), &info) != 0)
        return failed(CopyStep::ReadLink, SystemError::fromErrno(errno, sourceText));
    std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
    for (;;) {
        const ssize_t length = ::readlink(sourceText.c_str(), target.data(), target.size());
        if (length < 0)
            return failed(CopyStep::ReadLink, SystemError::fromErrno(errno, sourceText));
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    target.push_back('\0');
    // A temporary link under the replacement's naming rule, so that one
    // left by a killed copy is cleared like any other leftover.
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = ReplaceFile::temporaryPathFor(destinationText);
        if (::symlink(target.data(), temporary.c_str()) == 0)
            break;
        if (errno != EEXIST || attempt == 100)
            return failed(CopyStep::CreateLink, SystemError::fromErrno(errno, destinationText));
    }
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        const SystemError error = SystemError::fromErrno(errno, destinationText);
        ::unlink(temporary.c_str());
        return failed(CopyStep::Finish, error);
    }
    if (::rename(temporary.c_str(), destinationText.c_str()) != 0) {
        const SystemError error = SystemError::fromErrno(errno, destinationText);
        ::unlink(temporary.c_str());
        return failed(CopyStep::Replace, error);
    }
    return {};
}

SystemError copyModificationTime(const std::string& model, const std::string& path)
{
    struct stat info { };
    if (::lstat(model.c_str(), &info) != 0)
        return SystemError::fromErrno(errno, model);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return SystemError::fromErrno(errno, path);
    return {};
}

SystemError PendingLink::create(const std::string& destination, const std::string& target, std::int64_t mtimeSeconds)
{
    discard();
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = ReplaceFile::temporaryPathFor(destination);
        if (::symlink(target.c_str(), temporary.c_str()) == 0)
            break;
        if (errno != EEXIST || attempt == 100)
            return SystemError::fromErrno(errno, destination);
    }
    m_destination = destination;
    m_temporary = temporary;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtimeSeconds), 0}};
    if (::utimensat(AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        const SystemError error = SystemError::fromErrno(errno, destination);
        discard();
        return error;
    }
    return {};
}

SystemError PendingLink::commit()
{
    if (m_temporary.empty())
        return SystemError::fromErrno(EBADF, m_destination);
    if (::rename(m_temporary.c_str(), m_destination.c_str()) != 0) {
        const SystemError error = SystemError::fromErrno(errno, m_destination);
        discard();
        return error;
    }
    m_temporary.clear();
    const auto cut = m_destination.find_last_of('/');
    return syncFolder(cut == std::string::npos ? std::string(".")
                      : cut == 0               ? std::string("/")
                                               : m_destination.substr(0, cut));
}

void PendingLink::discard()
{
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

SystemError setFolderPermissions(const std::string& path, std::uint32_t bits)
{
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return errno == ELOOP ? SystemError::of(SystemError::Condition::IsLink, path)
                              : SystemError::fromErrno(errno, path);
    if (::fchmod(folder.get(), static_cast<mode_t>(bits & 07777)) != 0)
        return SystemError::fromErrno(errno, path);
    return {};
}

SystemError setFolderTime(const std::string& path, std::int64_t seconds)
{
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return errno == ELOOP ? SystemError::of(SystemError::Condition::IsLink, path)
                              : SystemError::fromErrno(errno, path);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    if (::futimens(folder.get(), times) != 0)
        return SystemError::fromErrno(errno, path);
    return {};
}

}  // namespace salvenda::platform
