#include "platform/fileaccess.h"

#include "platform/win32/fileinfo.h"

#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace salvenda::platform {

namespace win32 {

SystemError describeHandle(HANDLE handle, const std::string& path, NodeInfo& info)
{
    // A device or a pipe has none of a file's facts to ask for.
    const DWORD kind = ::GetFileType(handle);
    if (kind == FILE_TYPE_CHAR || kind == FILE_TYPE_PIPE) {
        info = {};
        info.type = NodeType::Special;
        return {};
    }
    BY_HANDLE_FILE_INFORMATION data {};
    if (!::GetFileInformationByHandle(handle, &data))
        return SystemError::fromWindows(::GetLastError(), path);
    info = {};
    const DWORD attributes = data.dwFileAttributes;
    if (isLinkAttributes(attributes))
        info.type = NodeType::Link;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        info.type = NodeType::Folder;
    else if (kind == FILE_TYPE_DISK)
        info.type = NodeType::Regular;
    else
        info.type = NodeType::Special;
    if (info.type != NodeType::Folder)
        info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // Windows has only the read-only attribute; it reads as the bits a
    // read-only file or folder would have here.
    const bool folder = info.type == NodeType::Folder;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        info.permissions = folder ? 0555 : 0444;
    else
        info.permissions = folder ? 0755 : 0644;
    fileTimeToUnix(data.ftLastWriteTime, info.mtimeSeconds, info.mtimeNanos);
    // The change time is not in that record; where it cannot be had it
    // stays 0.
    FILE_BASIC_INFO basic {};
    if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, static_cast<DWORD>(sizeof basic))) {
        FILETIME changed;
        changed.dwLowDateTime = basic.ChangeTime.LowPart;
        changed.dwHighDateTime = static_cast<DWORD>(basic.ChangeTime.HighPart);
        fileTimeToUnix(changed, info.ctimeSeconds, info.ctimeNanos);
    }
    info.device = data.dwVolumeSerialNumber;
    info.inode = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
    info.attributes = attributes;
    return {};
}

SystemError openError(DWORD code, const std::string& path)
{
    // No Windows file system takes a name of more than 255 UTF-16 units;
    // where the system does not say so itself, it is still the reason.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) {
        const std::wstring wide = toWide(path);
        std::size_t name = 0;
        for (const wchar_t c : wide) {
            name = c == L'\\' || c == L'/' ? 0 : name + 1;
            if (name > 255)
                return SystemError::of(SystemError::Condition::NameTooLong, path);
        }
    }
    if (code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY || code == ERROR_INVALID_NAME) {
        // The nearest part of the path that is there: a file there is why.
        std::string part = path;
        for (;;) {
            const std::size_t cut = part.find_last_of("\\/");
            if (cut == std::string::npos || cut == 0)
                break;
            part.erase(cut);
            if (part.empty() || part.back() == ':' || part.back() == '\\' || part.back() == '/')
                break;  // a drive, or the start of a share's name
            const DWORD attributes = ::GetFileAttributesW(widePath(part).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES)
                continue;
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return SystemError::of(SystemError::Condition::NotAFolder, path);
            break;
        }
    } else if (code == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesW(widePath(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
            && !isLinkAttributes(attributes))
            return SystemError::of(SystemError::Condition::IsAFolder, path);
    }
    return SystemError::fromWindows(code, path);
}

UniqueHandle openNode(const std::string& path, DWORD access, DWORD flags)
{
    return ownHandle(::CreateFileW(widePath(path).c_str(), access,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr));
}

}  // namespace win32

namespace {

using win32::UniqueHandle;

// What the reparse point holds (ntifs.h, which user programs do not have).
struct ReparseData {
    ULONG tag;
    USHORT dataLength;
    USHORT reserved;
    USHORT substituteOffset;
    USHORT substituteLength;
    USHORT printOffset;
    USHORT printLength;
};
constexpr ULONG kSymlinkRelative = 1;  // SYMLINK_FLAG_RELATIVE

}  // namespace

NodeInfo examineNode(const std::string& path, SystemError& error)
{
    const UniqueHandle node = win32::openNode(path, FILE_READ_ATTRIBUTES);
    if (!node) {
        const DWORD code = ::GetLastError();
        // A node whose handle is refused still shows its attributes in its
        // folder.
        WIN32_FILE_ATTRIBUTE_DATA data {};
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND
            && ::GetFileAttributesExW(win32::widePath(path).c_str(), GetFileExInfoStandard, &data)) {
            NodeInfo info;
            const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            info.type = win32::isLinkAttributes(data.dwFileAttributes) ? NodeType::Link
                        : folder                                       ? NodeType::Folder
                                                                       : NodeType::Regular;
            if (!folder)
                info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            info.permissions =
                (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (folder ? 0555 : 0444) : (folder ? 0755 : 0644);
            win32::fileTimeToUnix(data.ftLastWriteTime, info.mtimeSeconds, info.mtimeNanos);
            info.attributes = data.dwFileAttributes;
            error = {};
            return info;
        }
        error = win32::openError(code, path);
        return {};
    }
    NodeInfo info;
    error = win32::describeHandle(node.get(), path, info);
    return error ? NodeInfo() : info;
}

SystemError examineFolder(const std::string& path)
{
    // A link to a folder counts: this open follows it.
    const UniqueHandle node = win32::ownHandle(::CreateFileW(
        win32::widePath(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!node)
        return win32::openError(::GetLastError(), path);
    BY_HANDLE_FILE_INFORMATION data {};
    if (!::GetFileInformationByHandle(node.get(), &data))
        return SystemError::fromWindows(::GetLastError(), path);
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return SystemError::of(SystemError::Condition::NotAFolder, path);
    return {};
}

SystemError checkCanCreateIn(const std::string& path)
{
    if (SystemError error = examineFolder(path))
        return error;
    // Access rules on Windows are only known by trying: a file that goes
    // away when its handle is closed.
    std::string probe = path;
    if (probe.empty() || (probe.back() != '\\' && probe.back() != '/'))
        probe += '\\';
    probe +=
        ".salvenda-prueba-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetCurrentThreadId());
    const UniqueHandle file = win32::ownHandle(
        ::CreateFileW(win32::widePath(probe).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file)
        return SystemError::fromWindows(::GetLastError(), path);
    return {};
}

SystemError listFolder(const std::string& path, const std::function<void(const std::string&)>& visit)
{
    std::string pattern = path;
    if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/'))
        pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW data {};
    const win32::UniqueFind search(::FindFirstFileExW(win32::widePath(pattern).c_str(), FindExInfoBasic, &data,
                                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!search || search.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND)
            return {};  // a folder without even "." (a drive's root can be so)
        // A file where the folder should be is refused as "no such path".
        const DWORD attributes = ::GetFileAttributesW(win32::widePath(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return SystemError::of(SystemError::Condition::NotAFolder, path);
        return win32::openError(code, path);
    }
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..")
            continue;
        visit(win32::toUtf8(name));
    } while (::FindNextFileW(search.get(), &data));
    const DWORD code = ::GetLastError();
    return code == ERROR_NO_MORE_FILES ? SystemError() : SystemError::fromWindows(code, path);
}

SystemError readLinkTarget(const std::string& path, std::string& target)
{
    const UniqueHandle node = win32::openNode(path, FILE_READ_ATTRIBUTES);
    if (!node)
        return SystemError::fromWindows(::GetLastError(), path);
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!::DeviceIoControl(node.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        const DWORD code = ::GetLastError();
        // No reparse point: this is no link.
        if (code == ERROR_NOT_A_REPARSE_POINT)
            return SystemError::of(SystemError::Condition::Other, path);
        return SystemError::fromWindows(code, path);
    }
    ReparseData head {};
    std::memcpy(&head, buffer.data(), sizeof head);
    std::size_t names = sizeof head;
    if (head.tag == IO_REPARSE_TAG_SYMLINK)
        names += sizeof(ULONG);  // the flags
    else if (head.tag != IO_REPARSE_TAG_MOUNT_POINT)
        return SystemError::of(SystemError::Condition::NotSupported, path);
    // The name meant for people where there is one, else the system's own.
    std::size_t offset = head.printOffset;
    std::size_t length = head.printLength;
    if (length == 0) {
        offset = head.substituteOffset;
        length = head.substituteLength;
    }
    if (names + offset + length > got)
        return SystemError::of(SystemError::Condition::Other, path);
    std::wstring text(length / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), buffer.data() + names + offset, length);
    if (length == head.substituteLength && text.rfind(L"\\??\\", 0) == 0)
        text.erase(0, 4);
    target = win32::toUtf8(text);
    (void)kSymlinkRelative;
    return {};
}

bool isHiddenNode(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(win32::widePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

SystemError checkWritable(const std::string& path)
{
    const std::wstring wide = win32::widePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return SystemError::fromWindows(::GetLastError(), path);
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return SystemError::of(SystemError::Condition::AccessDenied, path);
    const UniqueHandle file = win32::ownHandle(
        ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file)
        return SystemError::fromWindows(::GetLastError(), path);
    return {};
}

void InputFile::close()
{
    win32::closeDescriptor(fd_);
    fd_ = -1;
}

SystemError InputFile::open(const std::string& path, NodeInfo& info)
{
    close();
    // Shared with every other program, as Explorer opens; a file another
    // program holds exclusively refuses with a sharing violation (Busy).
    UniqueHandle file = win32::openNode(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file)
        return win32::openError(::GetLastError(), path);
    NodeInfo opened;
    if (SystemError error = win32::describeHandle(file.get(), path, opened))
        return error;
    switch (opened.type) {
    case NodeType::Regular:
        break;
    case NodeType::Link:
        return SystemError::of(SystemError::Condition::IsLink, path);
    case NodeType::Folder:
        return SystemError::of(SystemError::Condition::IsAFolder, path);
    default:
        return SystemError::of(SystemError::Condition::NotAFile, path);
    }
    const int fd = win32::descriptorOf(file.release());
    if (fd < 0)
        return SystemError::of(SystemError::Condition::Other, path);
    fd_ = fd;
    path_ = path;
    info = opened;
    return {};
}

namespace {

// Reads until `size` bytes or the end of the file, from `offset` when given.
std::int64_t readFully(HANDLE file, std::byte* buffer, std::size_t size, const std::uint64_t* offset,
                       const std::string& path, SystemError& error)
{
    std::size_t done = 0;
    while (done < size) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD got = 0;
        BOOL ok;
        if (offset) {
            OVERLAPPED at {};
            const std::uint64_t position = *offset + done;
            at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
            at.OffsetHigh = static_cast<DWORD>(position >> 32);
            ok = ::ReadFile(file, buffer + done, want, &got, &at);
            if (!ok && ::GetLastError() == ERROR_HANDLE_EOF)
                break;
        } else {
            ok = ::ReadFile(file, buffer + done, want, &got, nullptr);
        }
        if (!ok) {
            error = SystemError::fromWindows(::GetLastError(), path);
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    error = {};
    return static_cast<std::int64_t>(done);
}

}  // namespace

std::int64_t InputFile::read(std::byte* buffer, std::size_t size, SystemError& error)
{
    return readFully(win32::handleOf(fd_), buffer, size, nullptr, path_, error);
}

std::int64_t InputFile::readAt(std::byte* buffer, std::size_t size, std::uint64_t offset, SystemError& error)
{
    // A read at an offset moves a synchronous handle's position: put it back.
    const HANDLE file = win32::handleOf(fd_);
    LARGE_INTEGER position {};
    const LARGE_INTEGER zero {};
    ::SetFilePointerEx(file, zero, &position, FILE_CURRENT);
    const std::int64_t n = readFully(file, buffer, size, &offset, path_, error);
    ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    return n;
}

void InputFile::nextData(std::uint64_t offset, std::uint64_t size, std::uint64_t& begin, std::uint64_t& end)
{
    begin = offset;
    end = size;
    if (offset >= size)
        return;
    // Only a sparse file has holes; any other file is all data.
    const HANDLE file = win32::handleOf(fd_);
    BY_HANDLE_FILE_INFORMATION data {};
    if (!::GetFileInformationByHandle(file, &data) || !(data.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE))
        return;
    FILE_ALLOCATED_RANGE_BUFFER query {};
    query.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
    query.Length.QuadPart = static_cast<LONGLONG>(size - offset);
    // The first allocated range is enough; more make the call say
    // ERROR_MORE_DATA with that first one filled in.
    FILE_ALLOCATED_RANGE_BUFFER range {};
    DWORD got = 0;
    if (!::DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &range, sizeof range, &got,
                           nullptr)
        && ::GetLastError() != ERROR_MORE_DATA)
        return;  // the system cannot tell: all of it is data
    if (got < sizeof range) {
        begin = size;  // nothing allocated up to the end
        return;
    }
    const auto rangeBegin = static_cast<std::uint64_t>(range.FileOffset.QuadPart);
    const auto rangeEnd = rangeBegin + static_cast<std::uint64_t>(range.Length.QuadPart);
    begin = std::clamp(rangeBegin, offset, size);
    end = std::clamp(rangeEnd, begin, size);
}

SystemError InputFile::examine(NodeInfo& info) const
{
    return win32::describeHandle(win32::handleOf(fd_), path_, info);
}

}  // namespace salvenda::platform
