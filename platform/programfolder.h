#pragma once
// Where the program lives: the full path of the running executable and the
// program folder derived from it. The settings files sit in that folder.

#include <string>
#include <string_view>

namespace salvenda::platform {

// Full path of the running program's file, as the system reports it.
// Empty when the system cannot tell.
std::string executablePath();

// The folder part of a full file path: everything before the last path
// separator, without that separator ("/opt/salvenda/salvenda" gives
// "/opt/salvenda"; "/salvenda" gives ""; "C:\prog.exe" gives "C:").
// A path without any separator gives "".
std::string folderOfFile(const std::string& path);

// The native path separator of this system.
char pathSeparator();

// What goes between the folder `folder` and a name inside it: nothing when
// the folder ends in a separator already (or, on Windows, in a drive's
// colon: "C:x" is x in that drive's current folder), else the separator.
std::string_view separatorAfter(std::string_view folder);

// True when `path` names a place without regard to the current folder
// ("/x" here; "C:\x" or "\\server\share" on Windows).
bool isFullPath(const std::string& path);

}  // namespace salvenda::platform
