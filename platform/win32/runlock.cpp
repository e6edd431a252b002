#include "platform/runlock.h"

#include "platform/win32/fileinfo.h"

#include <string>

namespace salvenda::platform {

namespace {

// The lock covers one byte far beyond the end of the file: a locked range
// cannot be read by others, and the refused run reads the holder's note.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

std::string readHolder(HANDLE file)
{
    char buffer[256];
    DWORD got = 0;
    OVERLAPPED at {};
    if (!::ReadFile(file, buffer, sizeof buffer - 1, &got, &at) || got == 0)
        return {};
    std::string text(buffer, got);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace

void RunLock::release()
{
    if (fd_ >= 0) {
        // Closing the handle drops the lock; the file stays (see posix).
        win32::closeDescriptor(fd_);
        fd_ = -1;
    }
}

RunLock::State RunLock::acquire(const std::string& folder)
{
    release();
    error_ = {};
    holder_.clear();
    const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    path_ = separated ? folder + fileName() : folder + "\\" + fileName();
    win32::UniqueHandle file =
        win32::ownHandle(::CreateFileW(win32::widePath(path_).c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        // A folder in the lock file's place is refused as access denied.
        error_ = win32::openError(::GetLastError(), path_);
        return State::Unavailable;
    }
    BY_HANDLE_FILE_INFORMATION data {};
    if (!::GetFileInformationByHandle(file.get(), &data)) {
        error_ = SystemError::fromWindows(::GetLastError(), path_);
        return State::Unavailable;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error_ = SystemError::of(SystemError::Condition::IsLink, path_);
        return State::Unavailable;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(file.get()) != FILE_TYPE_DISK) {
        error_ = SystemError::of(SystemError::Condition::NotAFile, path_);
        return State::Unavailable;
    }
    OVERLAPPED range {};
    range.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
            holder_ = readHolder(file.get());
            return State::Busy;
        }
        error_ = SystemError::fromWindows(code, path_);
        return State::Unavailable;
    }
    // Out of the user's sight in the backup folder, as the leading dot keeps
    // it elsewhere; a lock file an earlier version left visible is hidden now.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) {
        FILE_BASIC_INFO basic {};  // times of 0 stay as they are
        basic.FileAttributes = (data.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_HIDDEN;
        ::SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
    }
    wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD hostSize = MAX_COMPUTERNAME_LENGTH + 1;
    const std::string hostName = ::GetComputerNameW(host, &hostSize) ? win32::toUtf8(host) : std::string();
    const std::string who = "proceso " + std::to_string(::GetCurrentProcessId())
                            + (hostName.empty() ? std::string() : " en " + hostName) + "\n";
    LARGE_INTEGER start {};
    DWORD put = 0;
    if (::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) && ::SetEndOfFile(file.get()))
        ::WriteFile(file.get(), who.data(), static_cast<DWORD>(who.size()), &put, nullptr);
    const int fd = win32::descriptorOf(file.release());
    if (fd < 0) {
        error_ = SystemError::of(SystemError::Condition::Other, path_);
        return State::Unavailable;
    }
    fd_ = fd;
    return State::Held;
}

}  // namespace salvenda::platform
