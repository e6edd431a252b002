#pragma once
// Whether a program is running, told by the name of its program file. The
// backup run watches an external archiver this way.

#include <string>

namespace salvenda::platform {

// True when a running process has exactly `nombre` as the file name of its
// program (the whole name, letter case counting: "WinRAR.exe" does not match
// "winrar.exe", "WinRAR" does not match "WinRAR.exe"). Every process is
// looked at. False when nothing matches and when the list of processes cannot
// be read. A process whose entry cannot be read is passed over and the walk
// goes on with the next one. Where the system will not tell a process's
// program file (another user's process, seen without the rights), the name
// the program was started by stands in for it.
bool estaactivo(const std::string& nombre);

}  // namespace salvenda::platform
