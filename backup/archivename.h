#pragma once
// Where the archive of a folder goes. The name is a fixed text rule on the
// folder's own path, so the same folder always gets the same archive, which
// each run replaces.
//
// Windows paths (an entry that begins with a drive letter and a colon, or with
// a backslash: "C:\...", "\\srv\...", "\\?\C:\..."): the first three UTF-16
// code units are dropped, at most 100 units are kept, the first colon and
// every backslash become hyphens, and the archive lies in a subfolder of the
// backup folder named after the entry's first character:
//   C:\Users\ana\Documentos  ->  <backup>\C\Users-ana-Documentos.zip
// Other paths (POSIX: "/home/ana/Documentos"): the leading "/" is dropped, at
// most 100 UTF-16 code units are kept, every "/" becomes a hyphen, and the
// archive lies directly in the backup folder (there is only one root):
//   /home/ana/Documentos     ->  <backup>/home-ana-Documentos.zip
// The backup folder's text is used unchanged.
//
// Texts are UTF-8; lengths are counted in UTF-16 code units as the Windows
// program counts them. A character that the 100-unit cut would split in half
// (one outside the Basic Multilingual Plane, two units) is left out whole.
//
// Different folders can map to one name ("C:\a-b" and "C:\a\b", or two paths
// that agree in their first 103 units); telling them apart is up to the run.

#include <optional>
#include <string>
#include <string_view>

namespace salvenda::backup {

struct ArchiveName {
    // The archive's full path.
    std::string archive;
    // The archive's file name without ".zip" (the folder path turned into one name).
    std::string stem;
    // The drive subfolder the archive lies in; none when it lies directly in
    // the backup folder.
    std::optional<std::string> driveFolder;
};

// True for an entry in Windows form: a drive letter and a colon first, or a
// backslash first.
bool isWindowsPath(std::string_view entry);

// The archive of the folder `entry` inside the backup folder `backupFolder`.
// Text work only: nothing is looked up on disk.
ArchiveName deriveArchiveName(std::string_view entry, std::string_view backupFolder);

// Creates the drive subfolder when no folder is there (a link to a folder
// counts as one). Only that one level is created, never the backup folder
// itself. Throws PathError with what the system said, and its code and text
// in the message, when the system refuses. Nothing to do for a name without a drive subfolder.
void ensureDriveFolder(const ArchiveName& name);

}  // namespace salvenda::backup
