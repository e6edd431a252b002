#include "platform/win32/widepath.h"

#include <fcntl.h>
#include <io.h>

#include <vector>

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

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The full path as the system makes it of an ordinary one (the current
// folder before a relative path); empty when it cannot.
std::wstring systemFullPath(const std::wstring& path)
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

// The end of the name that begins at `at`.
std::size_t nameEnd(std::wstring_view path, std::size_t at)
{
    while (at < path.size() && !isSeparator(path[at]))
        ++at;
    return at;
}

// The long form of `path`: made full, "/" made a backslash, "." and ".."
// resolved, but every name kept exactly as it is, trailing dots and spaces
// too (the system's own making of a full path would drop them, and with
// them the file). Empty when the long form can name nothing there.
std::wstring longForm(const std::wstring& path)
{
    std::wstring root;  // what follows "\\?\", up to and with the separator after the root
    std::size_t rest = 0;
    if (path.size() >= 3 && path[1] == L':' && isSeparator(path[2])) {
        root = path.substr(0, 2) + L"\\";
        rest = 3;
    } else if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        // \\server\share: both names are needed.
        const std::size_t server = nameEnd(path, 2);
        const std::size_t share = server < path.size() ? nameEnd(path, server + 1) : server;
        if (server == 2 || share <= server + 1)
            return {};
        root = L"UNC\\" + path.substr(2, server - 2) + L"\\" + path.substr(server + 1, share - server - 1) + L"\\";
        rest = share;
    } else {
        // Relative to the current folder, to a drive's ("C:x") or to the
        // current drive's root ("\x"): that place as the system tells it,
        // then the rest as it is.
        const bool onDrive = path.size() >= 2 && path[1] == L':';
        const std::size_t cut = onDrive ? 2 : !path.empty() && isSeparator(path[0]) ? 1 : 0;
        const std::wstring base = systemFullPath(cut == 0 ? std::wstring(L".") : path.substr(0, cut));
        const bool full =
            (base.size() >= 3 && base[1] == L':' && isSeparator(base[2]))
            || (base.size() >= 2 && isSeparator(base[0]) && isSeparator(base[1]) && base[2] != L'.' && base[2] != L'?');
        if (!full)
            return {};
        return longForm(base + L"\\" + path.substr(cut));
    }
    std::vector<std::wstring_view> names;
    const std::wstring_view whole(path);
    for (std::size_t at = rest; at < whole.size();) {
        const std::size_t end = nameEnd(whole, at);
        const std::wstring_view name = whole.substr(at, end - at);
        if (name == L"..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != L".") {
            names.push_back(name);
        }
        at = end + 1;
    }
    std::wstring result = L"\\\\?\\" + root;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            result += L'\\';
        result += names[i];
    }
    // A folder given with a separator at its end keeps it.
    if (!names.empty() && isSeparator(path.back()))
        result += L'\\';
    return result;
}

}  // namespace

std::wstring widePath(const std::string& path)
{
    std::wstring wide = toWide(path);
    // Already the system's own forms: the long form, a device.
    if (wide.empty() || wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0)
        return wide;
    // A device's name alone ("NUL", "CON") names the device.
    if (wide.find_first_of(L"\\/:") == std::wstring::npos && systemFullPath(wide).rfind(L"\\\\.\\", 0) == 0)
        return wide;
    // Every other path in the long form, short ones too: the ordinary form
    // drops a name's trailing dots and spaces, and with them the file
    // "nota." or "acta " would be another file, or none.
    std::wstring full = longForm(wide);
    return full.empty() ? wide : full;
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
