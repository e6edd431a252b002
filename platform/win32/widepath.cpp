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

std::wstring widePath(const std::string& path)
{
    std::wstring wide = toWide(path);
    if (wide.size() < MAX_PATH || wide.rfind(L"\\\\?\\", 0) == 0)
        return wide;
    const bool drive = wide.size() >= 3 && wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/');
    const bool unc = wide.size() >= 2 && (wide[0] == L'\\' || wide[0] == L'/') && (wide[1] == L'\\' || wide[1] == L'/');
    if (!drive && !unc)
        return wide;  // relative: the system resolves it, within its limit
    for (wchar_t& c : wide) {
        if (c == L'/')
            c = L'\\';
    }
    if (drive)
        return L"\\\\?\\" + wide;
    return L"\\\\?\\UNC\\" + wide.substr(2);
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
