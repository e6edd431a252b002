#include "platform/systemerror.h"

#include <cerrno>

namespace salvenda::platform {

namespace {

using Condition = SystemError::Condition;

// errno as every C library names it (a POSIX system's, and the C runtime's
// on Windows, which std::filesystem and the C functions report in).
Condition conditionOfErrno(int code)
{
    switch (code) {
    case 0:
        return Condition::None;
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return Condition::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return Condition::AccessDenied;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return Condition::NoSpace;
    case ELOOP:
        return Condition::IsLink;
    case ENOTDIR:
        return Condition::NotAFolder;
    case EISDIR:
        return Condition::IsAFolder;
    case EEXIST:
    case ENOTEMPTY:
        return Condition::AlreadyExists;
    case ENAMETOOLONG:
        return Condition::NameTooLong;
    case ENOTSUP:
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case ENOSYS:
    case EXDEV:
        return Condition::NotSupported;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
#if defined(EWOULDBLOCK) && EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return Condition::Busy;
    case EINTR:
    case ECANCELED:
        return Condition::Interrupted;
    default:
        return Condition::Other;
    }
}

// GetLastError values, after libarchive's la_dosmaperr. The numbers are
// Windows' own (winerror.h), so the table needs no Windows header.
Condition conditionOfWindows(std::uint32_t code)
{
    switch (code) {
    case 0:  // ERROR_SUCCESS
        return Condition::None;
    case 2:  // ERROR_FILE_NOT_FOUND
    case 3:  // ERROR_PATH_NOT_FOUND
    case 15:  // ERROR_INVALID_DRIVE
    case 21:  // ERROR_NOT_READY (no medium in the drive)
    case 53:  // ERROR_BAD_NETPATH
    case 67:  // ERROR_BAD_NET_NAME
    case 161:  // ERROR_BAD_PATHNAME
        return Condition::NotFound;
    case 5:  // ERROR_ACCESS_DENIED
    case 19:  // ERROR_WRITE_PROTECT
    case 65:  // ERROR_NETWORK_ACCESS_DENIED
    case 82:  // ERROR_CANNOT_MAKE
    case 1314:  // ERROR_PRIVILEGE_NOT_HELD
        return Condition::AccessDenied;
    case 39:  // ERROR_HANDLE_DISK_FULL
    case 112:  // ERROR_DISK_FULL
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
        return Condition::NoSpace;
    case 1920:  // ERROR_CANT_ACCESS_FILE (a link the caller cannot follow)
    case 1921:  // ERROR_CANT_RESOLVE_FILENAME
        return Condition::IsLink;
    case 267:  // ERROR_DIRECTORY
        return Condition::NotAFolder;
    case 336:  // ERROR_DIRECTORY_NOT_SUPPORTED
        return Condition::IsAFolder;
    case 80:  // ERROR_FILE_EXISTS
    case 145:  // ERROR_DIR_NOT_EMPTY
    case 183:  // ERROR_ALREADY_EXISTS
        return Condition::AlreadyExists;
    case 111:  // ERROR_BUFFER_OVERFLOW
    case 206:  // ERROR_FILENAME_EXCED_RANGE
        return Condition::NameTooLong;
    case 1:  // ERROR_INVALID_FUNCTION
    case 17:  // ERROR_NOT_SAME_DEVICE
    case 50:  // ERROR_NOT_SUPPORTED
        return Condition::NotSupported;
    case 32:  // ERROR_SHARING_VIOLATION
    case 33:  // ERROR_LOCK_VIOLATION
    case 108:  // ERROR_DRIVE_LOCKED
    case 167:  // ERROR_LOCK_FAILED
        return Condition::Busy;
    case 995:  // ERROR_OPERATION_ABORTED
    case 1223:  // ERROR_CANCELLED
        return Condition::Interrupted;
    default:
        return Condition::Other;
    }
}

}  // namespace

SystemError::SystemError(System system, long code, Condition condition, std::string path)
    : m_system(system)
    , m_code(code)
    , m_condition(condition)
    , m_path(std::move(path))
{ }

SystemError SystemError::fromErrno(int code, std::string path)
{
    const Condition condition = conditionOfErrno(code);
    if (condition == Condition::None)
        return {};
    return SystemError(System::Posix, code, condition, std::move(path));
}

SystemError SystemError::fromWindows(std::uint32_t code, std::string path)
{
    const Condition condition = conditionOfWindows(code);
    if (condition == Condition::None)
        return {};
    return SystemError(System::Windows, static_cast<long>(code), condition, std::move(path));
}

SystemError SystemError::of(Condition condition, std::string path)
{
    if (condition == Condition::None)
        return {};
    SystemError error = usualFor(condition);
    if (!error)
        return SystemError(System::None, 0, condition, std::move(path));
    error.m_path = std::move(path);
    return error;
}

SystemError SystemError::withPath(std::string path) const
{
    SystemError error = *this;
    error.m_path = std::move(path);
    return error;
}

const char* conditionName(SystemError::Condition condition)
{
    switch (condition) {
    case Condition::None:
        return "no error";
    case Condition::NotFound:
        return "not found";
    case Condition::AccessDenied:
        return "access denied";
    case Condition::NoSpace:
        return "no space";
    case Condition::IsLink:
        return "is a link";
    case Condition::NotAFolder:
        return "not a folder";
    case Condition::IsAFolder:
        return "is a folder";
    case Condition::NotAFile:
        return "not a file";
    case Condition::AlreadyExists:
        return "already exists";
    case Condition::NameTooLong:
        return "name too long";
    case Condition::NotSupported:
        return "not supported";
    case Condition::Busy:
        return "busy";
    case Condition::Interrupted:
        return "interrupted";
    case Condition::Other:
        return "other";
    }
    return "unknown";
}

}  // namespace salvenda::platform
