#include "platform/dirlisting.h"

#include "platform/win32/fileinfo.h"
#include "platform/win32/widepath.h"

namespace salvenda::platform {

SystemError readDirectory(const std::string& path, bool withSizes, DirectoryListing& out)
{
    out.clear();
    std::string pattern = path;
    if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/'))
        pattern += '\\';
    pattern += '*';
    // The search gives each entry's attributes, length and time with its
    // name; only which node it is (for a walk that must know) needs a query
    // of the entry itself.
    WIN32_FIND_DATAW data {};
    const win32::UniqueFind search(::FindFirstFileExW(win32::widePath(pattern).c_str(), FindExInfoBasic, &data,
                                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!search) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND)
            return {};  // a folder without even "." (a drive's root can be so)
        // A file where the folder should be is refused as "no such path".
        if (code == ERROR_DIRECTORY || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) {
            const DWORD attributes = ::GetFileAttributesW(win32::widePath(path).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return SystemError::of(SystemError::Condition::NotAFolder, path);
        }
        return SystemError::fromWindows(code, path);
    }
    const std::string folder = (path.empty() || path.back() == '\\' || path.back() == '/') ? path : path + '\\';
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..")
            continue;
        EntryKind kind = EntryKind::File;
        NodeInfo info;
        info.type = NodeType::Regular;
        if (win32::isLinkAttributes(data.dwFileAttributes)) {
            kind = EntryKind::Link;
            info.type = NodeType::Link;
        } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            kind = EntryKind::Directory;
            info.type = NodeType::Folder;
        } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
            info.type = NodeType::Special;
        }
        const std::string utf8Name = win32::toUtf8(name);
        std::uint64_t size = 0;
        SystemError examineError;
        if (withSizes) {
            // The whole description, its node's identity included.
            info = examineNode(folder + utf8Name, examineError);
            if (examineError)
                info.type = NodeType::Missing;
            else if (kind != EntryKind::Directory)
                size = info.size;
        }
        out.add(utf8Name, kind, size, info);
        if (examineError)
            out.failLast(std::move(examineError));
    } while (::FindNextFileW(search.get(), &data));
    const DWORD code = ::GetLastError();
    return code == ERROR_NO_MORE_FILES ? SystemError() : SystemError::fromWindows(code, path);
}

SystemError checkPathLength(const std::string& fullPath)
{
    // The long form ("\\?\") takes up to 32767 UTF-16 units with the null.
    if (win32::toWide(fullPath).size() + 1 > 32767)
        return SystemError::fromWindows(ERROR_FILENAME_EXCED_RANGE, fullPath);
    return {};
}

}  // namespace salvenda::platform
