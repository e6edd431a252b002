#include "platform/dirlisting.h"

#include "platform/win32/widepath.h"

namespace salvenda::platform {

SystemError readDirectory(const std::string& path, bool withSizes, DirectoryListing& out)
{
    out.clear();
    std::string pattern = path;
    if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/'))
        pattern += '\\';
    pattern += '*';
    // The search gives each entry's attributes and length with its name, so
    // no entry needs a query of its own.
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
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..")
            continue;
        EntryKind kind = EntryKind::File;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            kind = EntryKind::Link;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            kind = EntryKind::Directory;
        std::uint64_t size = 0;
        if (withSizes && kind != EntryKind::Directory)
            size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        out.add(win32::toUtf8(name), kind, size);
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
