#include "platform/trash.h"

#include "platform/win32/widepath.h"

#include <shellapi.h>

namespace salvenda::platform {

namespace {

// The shell's file operations take no "\\?\" names: the full path in its
// ordinary form ("C:\..." or "\\server\share\...").
std::wstring shellPath(const std::string& path)
{
    std::wstring wide = win32::widePath(path);
    if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + wide.substr(8);
    if (wide.rfind(L"\\\\?\\", 0) == 0)
        return wide.substr(4);
    return wide;
}

// SHFileOperationW answers with its own codes for some failures (the
// DE_ values, which overlap Win32 ones) and with GetLastError values for
// others.
SystemError shellFailure(int code, const std::string& path)
{
    using Condition = SystemError::Condition;
    switch (code) {
    case 0x75:  // DE_OPCANCELLED
    case 0x4C7:  // ERROR_CANCELLED
        return SystemError::of(Condition::Interrupted, path);
    case 0x78:  // DE_ACCESSDENIEDSRC
    case 0x86:  // DE_SRC_IS_CDROM
    case 0x87:  // DE_SRC_IS_DVD
        return SystemError::of(Condition::AccessDenied, path);
    case 0x7C:  // DE_INVALIDFILES: the source is not there
        return SystemError::of(Condition::NotFound, path);
    case 0x79:  // DE_PATHTOODEEP
    case 0xB7:  // DE_ERROR_MAX: a path beyond MAX_PATH
        return SystemError::of(Condition::NameTooLong, path);
    default:
        break;
    }
    // Below the DE_ values the code is the system's own; above them (0x402,
    // an unknown error; 0x10000, an error at the destination) nothing more
    // is known.
    if (code > 0 && code < 0x71)
        return SystemError::fromWindows(static_cast<std::uint32_t>(code), path);
    return SystemError::of(Condition::Other, path);
}

}  // namespace

SystemError moveToTrash(const std::string& path)
{
    const std::wstring wide = win32::widePath(path);
    if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
        return SystemError::fromWindows(::GetLastError(), path);
    // Only a fixed drive keeps a Recycle Bin for certain: on a share or a
    // removable drive the shell would delete the file for good, without a
    // word. The file is then kept, and the caller says why.
    wchar_t volume[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(shellPath(path).c_str(), volume, MAX_PATH) || ::GetDriveTypeW(volume) != DRIVE_FIXED)
        return SystemError::of(SystemError::Condition::NotSupported, path);
    // A list of names, each ended by a NUL, the list by another.
    std::wstring from = shellPath(path);
    from.push_back(L'\0');
    from.push_back(L'\0');
    SHFILEOPSTRUCTW operation {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    const int code = ::SHFileOperationW(&operation);
    if (code != 0)
        return shellFailure(code, path);
    if (operation.fAnyOperationsAborted)
        return SystemError::of(SystemError::Condition::Interrupted, path);
    return {};
}

}  // namespace salvenda::platform
