#pragma once
// The one place where the platform layer's UTF-8 paths become the UTF-16
// names the Win32 calls take, and back, and the owners of the system's
// handles. Every path goes in the "\\?\" form, which takes a name exactly as
// it is written and lifts the length limit (so such a path is made full and
// given with backslashes only).

#include <windows.h>
// The system's ReplaceFile macro would rename the platform's class of that name.
#undef ReplaceFile

#include <memory>
#include <string>
#include <string_view>

namespace salvenda::platform::win32 {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// `path` (UTF-8) as a Win32 file name: UTF-16 in the long form, "\\?\C:\..."
// or "\\?\UNC\server\share\...", short paths too. The long form lifts the
// ordinary length limit and turns off the system's rewriting of names, which
// drops a name's trailing dots and spaces ("nota." would be "nota"): the path
// is made full here instead (the current folder before a relative one, "."
// and ".." resolved, "/" made a backslash), each name kept as it is. A path
// already in the long form, a device's "\\.\..." and a device's name alone
// ("NUL") are taken as they are.
std::wstring widePath(const std::string& path);

// Closes a kernel handle; INVALID_HANDLE_VALUE and null are no handles.
struct HandleCloser {
    using pointer = HANDLE;
    void operator()(HANDLE handle) const
    {
        if (handle && handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Closes a FindFirstFileExW search.
struct FindCloser {
    using pointer = HANDLE;
    void operator()(HANDLE handle) const
    {
        if (handle && handle != INVALID_HANDLE_VALUE)
            ::FindClose(handle);
    }
};
using UniqueFind = std::unique_ptr<void, FindCloser>;

// A handle as an owner: INVALID_HANDLE_VALUE becomes an empty one.
inline UniqueHandle ownHandle(HANDLE handle) { return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

// Seconds and nanoseconds since 1970 of a FILETIME (100 ns since 1601).
void fileTimeToUnix(const FILETIME& time, std::int64_t& seconds, std::int64_t& nanos);
FILETIME unixToFileTime(std::int64_t seconds, std::int64_t nanos);

// The C runtime's file descriptor owning `handle` (the members of the
// portable classes hold descriptors); -1 when none could be made, in which
// case the handle has been closed. The descriptor's handle again.
int descriptorOf(HANDLE handle);
HANDLE handleOf(int descriptor);
// Closes the descriptor and so its handle.
void closeDescriptor(int descriptor);

}  // namespace salvenda::platform::win32
