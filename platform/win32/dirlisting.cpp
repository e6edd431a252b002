#include "platform/dirlisting.h"

#include "platform/win32/fileinfo.h"

#include <vector>

namespace salvenda::platform {

SystemError readDirectory(const std::string& path, bool withSizes, DirectoryListing& out)
{
    out.clear();
    // The folder itself (a link to one is followed, as a listing of it
    // would be); its entries come with their attributes, length, times and
    // file index in one query of the open folder, so no entry needs a query
    // of its own.
    const win32::UniqueHandle folder =
        win32::ownHandle(::CreateFileW(win32::widePath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder)
        return win32::openError(::GetLastError(), path);
    BY_HANDLE_FILE_INFORMATION self {};
    if (!::GetFileInformationByHandle(folder.get(), &self))
        return SystemError::fromWindows(::GetLastError(), path);
    if (!(self.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return SystemError::of(SystemError::Condition::NotAFolder, path);

    // Entries are aligned to 8 bytes in the buffer.
    std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
    const DWORD bufferSize = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    while (::GetFileInformationByHandleEx(folder.get(), FileIdBothDirectoryInfo, buffer.data(), bufferSize)) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* data = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            const std::wstring_view name(data->FileName, data->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                const DWORD attributes = data->FileAttributes;
                NodeInfo info;
                EntryKind kind = EntryKind::File;
                info.type = NodeType::Regular;
                if (win32::isLinkAttributes(attributes)) {
                    kind = EntryKind::Link;
                    info.type = NodeType::Link;
                } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                    kind = EntryKind::Directory;
                    info.type = NodeType::Folder;
                }
                std::uint64_t size = 0;
                if (withSizes) {
                    if (kind != EntryKind::Directory)
                        size = static_cast<std::uint64_t>(data->EndOfFile.QuadPart);
                    info.size = size;
                    const bool isFolder = kind == EntryKind::Directory;
                    info.permissions =
                        (attributes & FILE_ATTRIBUTE_READONLY) ? (isFolder ? 0555 : 0444) : (isFolder ? 0755 : 0644);
                    FILETIME written;
                    written.dwLowDateTime = data->LastWriteTime.LowPart;
                    written.dwHighDateTime = static_cast<DWORD>(data->LastWriteTime.HighPart);
                    win32::fileTimeToUnix(written, info.mtimeSeconds, info.mtimeNanos);
                    FILETIME changed;
                    changed.dwLowDateTime = data->ChangeTime.LowPart;
                    changed.dwHighDateTime = static_cast<DWORD>(data->ChangeTime.HighPart);
                    win32::fileTimeToUnix(changed, info.ctimeSeconds, info.ctimeNanos);
                    info.device = self.dwVolumeSerialNumber;
                    info.inode = static_cast<std::uint64_t>(data->FileId.QuadPart);
                    info.attributes = attributes;
                }
                out.add(win32::toUtf8(name), kind, size, info);
            }
            if (data->NextEntryOffset == 0)
                break;
            bytes += data->NextEntryOffset;
        }
    }
    // A folder without even "." (a drive's root can be so) has no first entry.
    const DWORD code = ::GetLastError();
    return code == ERROR_NO_MORE_FILES || code == ERROR_FILE_NOT_FOUND ? SystemError()
                                                                       : SystemError::fromWindows(code, path);
}

SystemError checkPathLength(const std::string& fullPath)
{
    // The long form ("\\?\") takes up to 32767 UTF-16 units with the null.
    if (win32::toWide(fullPath).size() + 1 > 32767)
        return SystemError::fromWindows(ERROR_FILENAME_EXCED_RANGE, fullPath);
    return {};
}

}  // namespace salvenda::platform
