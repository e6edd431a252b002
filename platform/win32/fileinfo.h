#pragma once
// What the Win32 implementation files share about nodes: a node's
// description from an open handle, and the opening of a node itself without
// following a link (a reparse point is a link and is never followed).

#include "platform/fileaccess.h"
#include "platform/win32/widepath.h"

namespace salvenda::platform::win32 {

// True when the attributes make a node a link (a symbolic link, a junction,
// any reparse point).
inline bool isLinkAttributes(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// The description of the node `handle` is open on.
SystemError describeHandle(HANDLE handle, const std::string& path, NodeInfo& info);

// Why opening `path` was refused with the system's `code`, told as POSIX
// tells it where Windows is vaguer: a path that runs through a file is
// NotAFolder (Windows says the path was not found), and a folder opened as a
// file is IsAFolder (Windows says access is denied).
SystemError openError(DWORD code, const std::string& path);

// Opens the node at `path` itself for `access`, sharing everything (other
// programs may read, write, rename and delete it meanwhile), folders too.
UniqueHandle openNode(const std::string& path, DWORD access, DWORD flags = 0);

}  // namespace salvenda::platform::win32
