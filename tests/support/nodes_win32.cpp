#include "support/nodes.h"
#include "support/widetext_win32.h"

#include <windows.h>

namespace testsupport {

bool makeLink(const std::string& target, const std::string& link, bool toFolder)
{
    std::wstring wideTarget = wide(target);
    for (wchar_t& c : wideTarget) {
        if (c == L'/')
            c = L'\\';
    }
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (toFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    const std::wstring wideLink = wide(link);
    if (!::CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), flags)) {
        flags &= ~DWORD(SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);  // a system older than the flag
        if (!::CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), flags))
            return false;
    }
    const DWORD attributes = ::GetFileAttributesW(wideLink.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool setModificationTime(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds)
{
    const HANDLE node =
        ::CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (node == INVALID_HANDLE_VALUE)
        return false;
    // 100 ns steps since 1601.
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(seconds * 10000000 + nanoseconds / 100 + 116444736000000000LL);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    const bool set = ::SetFileTime(node, nullptr, &time, &time);
    ::CloseHandle(node);
    return set;
}

HeldFile::HeldFile(const std::string& path)
{
    const HANDLE file =
        ::CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        handle_ = file;
}

HeldFile::~HeldFile() { release(); }

void HeldFile::release()
{
    if (handle_)
        ::CloseHandle(handle_);
    handle_ = nullptr;
}

}  // namespace testsupport
