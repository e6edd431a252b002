#pragma once
// Where the archive of a folder goes. The name is a fixed text rule on the
// folder's own path, so the same folder always gets the same archive, which
// each run replaces.
//
// The path is first spelled one way (normalFolder): repeated separators, "."
// folders and a separator at the end are dropped, and where the system takes
// both separators alike (Windows) every "/" of a path that starts with a
// drive, a backslash or two separators becomes "\". So "/a//b/",
// "/a/./b" and "/a/b" are one folder with one archive, and so are
// "C:/datos/sub" and "C:\datos\sub" on Windows.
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
// A name must also fit the file system's limit for one name (PathRules) in
// its temporary form while it is written (".<name>.zip.partial-XXXXXX") and
// with the tag of distinctArchivePath: 100 units of a script written with
// three bytes a character in UTF-8 are 300 bytes. A name whose temporary
// form would not fit is cut further, on a character boundary, and ends in
// "~" and eight hexadecimal digits made from the whole folder path, so that
// folders whose long names agree up to the cut still get names of their own.
// Every name that fitted is left as it was.
//
// Different folders can map to one name ("C:\a-b" and "C:\a\b", or two paths
// that agree in their first 103 units); telling them apart is up to the run.

#include "platform/pathrules.h"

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

// True when `text` holds a control character (below U+0020, DEL, or U+0080
// to U+009F): no
// folder path a settings file names holds one, and the system would read a
// path only up to a NUL, so the checks and the writes would see two folders.
bool hasControlCharacter(std::string_view text);

// True for an entry in Windows form: a drive letter and a colon first, or a
// backslash first.
bool isWindowsPath(std::string_view entry);

// The folder `entry` names, spelled one way by `rules` (see above); the
// root ("/", "C:\") keeps its separator. ".." is left as it is: after a link
// it is not the folder above. A path in the "\\?\" form is taken
// literally, as the system takes it; only a separator at its end is dropped.
std::string normalFolder(std::string_view entry, const platform::PathRules& rules = platform::pathRules());

// What two spellings of one folder have in common: normalFolder, and where
// `rules` ignore letter case, in capitals (as Windows compares names).
std::string folderKey(std::string_view entry, const platform::PathRules& rules = platform::pathRules());

// The archive of the folder `entry` inside the backup folder `backupFolder`.
// Text work only: nothing is looked up on disk.
ArchiveName deriveArchiveName(std::string_view entry, std::string_view backupFolder,
                              const platform::PathRules& rules = platform::pathRules());

// The archive path for a folder whose derived name holds another folder's
// archive: the same folder and stem with a tag made from the folder's own
// path ("~" and eight hexadecimal digits), so it is the same in every run.
// The stem is cut, on a character boundary, where the tagged name would not
// fit the file system in its temporary form.
std::string distinctArchivePath(const std::string& archive, const std::string& entry,
                                const platform::PathRules& rules = platform::pathRules());

// Creates the drive subfolder when no folder is there (a link to a folder
// counts as one). Only that one level is created, never the backup folder
// itself. Throws PathError with what the system said, and its code and text
// in the message, when the system refuses. Nothing to do for a name without a drive subfolder.
void ensureDriveFolder(const ArchiveName& name);

}  // namespace salvenda::backup
