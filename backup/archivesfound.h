#pragma once
// The folders whose archives can be read back: those of the folder list
// that have one (findArchive: in the backup folder, else in the first mirror
// that holds it), and every other archive of ours lying in the backup folder
// (a folder taken off the list, or one listed on another computer), named by
// the folder its label holds.
//
// An archive of ours is a file "*.zip" directly in the place, or in one of
// its drive subfolders ("C", archivename.h), whose ZIP comment carries our
// label (archivelabel.h) naming a full folder path. Nothing below
// "versiones" counts: the versions hold earlier dates of these archives,
// not archives of their own (versions.h). A zip without our label is some
// other program's, and left out.

#include "backup/restore.h"

#include <optional>
#include <string>
#include <vector>

namespace salvenda::backup {

// One archive of ours, and the folder its label names.
struct FoundArchive {
    std::string folder;  // as the label names it
    std::string archive;  // the archive's path
};

// The archives of ours in `place`, ordered by folder; none when the place
// cannot be read.
std::vector<FoundArchive> archivesIn(const std::string& place);

// Where the archives off the list are looked for: the backup folder when it
// can be read, else the first mirror that holds one of ours; none when no
// place does. `archive` is left empty.
std::optional<ArchiveSource> placeOfArchives(const std::string& backupFolder, const std::vector<std::string>& mirrors);

// One folder whose archive can be read.
struct FolderArchive {
    std::string folder;  // as listed, or as the label of an archive off the list names it
    ArchiveSource source;
    bool listed = true;  // false: found in the place, not named by the list
};

// The folders of `folders` (as the folder list names them; empty entries
// skipped) that have an archive, in their order, each archive once; then
// the archives of ours found in placeOfArchives that none of them has, by
// their folder's name.
std::vector<FolderArchive> foldersWithArchives(const std::vector<std::string>& folders, const std::string& backupFolder,
                                               const std::vector<std::string>& mirrors);

}  // namespace salvenda::backup
