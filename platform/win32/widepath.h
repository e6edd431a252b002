#pragma once
// The one place where the platform layer's UTF-8 paths become the UTF-16
// names the Win32 calls take, and back, and the owners of the system's
// handles. Paths too long for the system's ordinary limit get the "\\?\"
// form, which lifts the limit (and turns off the system's own rewriting of
// the name, so such a path is made full and given with backslashes only).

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

// `path` (UTF-8) as a Win32 file name: UTF-16, as it is while it is short
// enough for every call (under MAX_PATH - 12 units, CreateDirectoryW's
// limit); longer, its full path (the current folder before a relative one,
// "." and ".." resolved, "/" made a backslash, trailing dots and spaces dropped,
// as the system would) in the long form, "\\?\C:\..." or
// "\\?\UNC\server\share\...". A path already in the long form, or a
// device's "\\.\...", is taken as it is.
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
