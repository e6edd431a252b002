#include "platform/win32/widepath.h"

#include <fcntl.h>
#include <io.h>

namespace salvenda::platform::win32 {

std::wstring toWide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string toUtf8(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

namespace {

// The longest path every call takes in the ordinary form: MAX_PATH, less
// the room CreateDirectoryW keeps for an 8.3 name.
constexpr std::size_t kOrdinaryLimit = MAX_PATH - 12;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\..." or "\\server\share\...": a path the current folder plays no part in.
bool isFull(std::wstring_view path)
{
    const bool drive = path.size() >= 3 && path[1] == L':' && isSeparator(path[2]);
    const bool share = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
    return drive || share;
}

// The full path as the system makes it of an ordinary one: the current
// folder before a relative path, "." and ".." resolved, "/" made a backslash.
std::wstring fullPathOf(const std::wstring& path)
{
    std::wstring full(path.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (size == 0)
            return {};
        if (size < full.size()) {
            full.resize(size);
            return full;
        }
        full.resize(size);  // the size asked for, with the null
    }
}

}  // namespace

std::wstring widePath(const std::string& path)
{
    std::wstring wide = toWide(path);
    // Already the system's own forms: the long form, a device.
    if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0)
        return wide;
    if (wide.size() < kOrdinaryLimit && isFull(wide))
        return wide;
    // The long form names what the ordinary one would, once the system has
    // made it full; it is taken exactly as given, so it is made full here.
    const std::wstring full = fullPathOf(wide);
    if (full.size() < kOrdinaryLimit || !isFull(full))
        return wide;  // short enough after all, or nothing the long form can name
    if (full[1] == L':')
        return L"\\\\?\\" + full;
    return L"\\\\?\\UNC\\" + full.substr(2);
}

void fileTimeToUnix(const FILETIME& time, std::int64_t& seconds, std::int64_t& nanos)
{
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    constexpr std::int64_t kEpoch = 116444736000000000LL;  // 1970-01-01 in ticks since 1601
    const std::int64_t since = ticks - kEpoch;
    seconds = since / 10000000;
    std::int64_t rest = since % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    nanos = rest * 100;
}

FILETIME unixToFileTime(std::int64_t seconds, std::int64_t nanos)
{
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds * 10000000 + nanos / 100 + 116444736000000000LL);
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

int descriptorOf(HANDLE handle)
{
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0)
        ::CloseHandle(handle);
    return fd;
}

HANDLE handleOf(int descriptor) { return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)); }

void closeDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::_close(descriptor);
}

}  // namespace salvenda::platform::win32
