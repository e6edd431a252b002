#pragma once
// The backup run: every chosen folder packed into its own archive in the
// backup folder, one after another.
//
// For each folder the run walks it once: that walk measures it, lists its
// files for the window and gives the archive its entries, the backup folder
// and the mirrors left out of all three alike. The run then derives the
// archive's name, makes the drive subfolder when one is needed, and packs
// the walked entries with the ZIP writer. Only the later folders' previous
// archives are looked at beforehand, their central directories alone, to
// guess the bytes the whole run will pack (RunBytes). A folder that fails
// (missing, unreadable, a drive subfolder that cannot be made, an archive
// that cannot be written) is reported and the run goes on with the next one;
// its previous archive stays as it was.
//
// The label also carries the folder's fingerprint (fingerprint.h): when the
// archive under the chosen name is this folder's, its central directory
// reads back whole and places its entries end to end (entriesLaidOut), and
// it carries the fingerprint of this run's walk, the folder is not packed
// and its archive stays as it is, bytes and times (so the mirror copy passes
// it over too; its read-back looks at the data). A full run packs every
// folder all the same.
//
// Every archive carries a label saying which folder it holds. An archive
// already lying under the derived name is replaced only when it is this
// folder's own; another folder's (or one made by someone else) is kept, and
// this folder's archive takes a name of its own, the same in every run, which
// the report tells.
//
// One run at a time per backup folder: the run holds the folder's run lock,
// and a second run is refused at once. Temporary files left by a killed run
// are cleared at the start. When the backup folder stops being the folder it
// was at the start (a drive unplugged, a share unmounted), the run stops
// and writes nothing more: it looks before each folder, and again right
// before a folder's temporary archive is made and before it replaces the
// archive (an archive written there would fill the system disk under the
// bare mount point and pass for a backup).
//
// The run blocks; call it from a worker thread. The events are called on that
// thread, in order.

#include "backup/archivename.h"
#include "backup/archivetree.h"
#include "backup/folderwalk.h"
#include "backup/versions.h"
#include "backup/windowsnames.h"
#include "backup/zipwriter.h"
#include "platform/systemerror.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace salvenda::backup {

// One chosen folder: its place in the folder list and its path as listed.
struct BackupEntry {
    int index = 0;
    std::string folder;
};

enum class EntryFailure {
    None,
    EmptyEntry,  // a blank line of the folder list: nothing to pack
    NulInEntry,  // the entry holds a NUL character: no path the system could take
    RelativeEntry,  // not a full path: it would depend on where the program was started
    InBackupFolder,  // the backup folder itself, or a folder inside it (failurePath: the backup folder)
    InMirror,  // a mirror, or a folder inside one (failurePath: the mirror)
    Listing,  // the checks before the walk did not pass
    DriveFolder,  // the drive subfolder could not be made
    NameTaken,  // both the archive's name and its own name hold other folders' archives
    Packing,  // the archive could not be written
    // What the archive was to replace could not be kept as a version
    // (versionFault): the archive stays as it was.
    VersionNotKept,
    // The backup folder stopped being the folder it was while this folder
    // was packed (a drive unplugged): nothing was written, and the run stops.
    BackupFolderLost,
};

// Why the archive does not take the name derived from the folder's path.
enum class RenameReason {
    None,
    OtherFolder,  // an archive of another folder lies under that name
    NotOurs,  // a file that is not an archive of this folder lies there
};

struct EntryReport {
    int index = 0;
    std::string folder;  // as listed
    std::string archive;  // the archive's full path; empty when none was derived
    bool renamed = false;  // the archive took its own name (see renameReason)
    RenameReason renameReason = RenameReason::None;
    std::string plainArchive;  // the name it could not take, when renamed
    std::string otherFolder;  // the folder whose archive holds that name, when known
    bool hadPrevious = false;  // an archive of this folder existed before the run
    // Nothing changed since that archive was packed: it was kept as it is.
    bool unchanged = false;
    double megas = 0;
    std::uint64_t files = 0;  // files listed; once packed, files that went into the archive
    std::uint64_t archiveSize = 0;
    // Once packed: files whose compressed data were copied from the previous
    // archive, entries of it that failed their check and were packed anew,
    // and the bytes read from the folder's files (ZipResult).
    std::uint64_t filesCopied = 0;
    std::uint64_t copyFaults = 0;
    std::uint64_t bytesRead = 0;
    bool cancelled = false;  // stopped by the user; the previous archive is kept
    EntryFailure failure = EntryFailure::None;
    std::string failurePath;  // what failed
    platform::SystemError failureError;  // what the system said, when it said anything
    // Otherwise, for a Listing or DriveFolder failure, why in the engine's
    // words; for a Packing failure what an unexpected exception said.
    std::string failureReason;
    ZipFailureCause packingCause = ZipFailureCause::System;  // for a Packing failure
    // A Packing failure of an archive that was written but did not read back
    // as written (it was discarded): which entry and what disagreed.
    std::optional<ArchiveFault> checkFault;
    std::vector<ZipIssue> issues;  // files skipped or packed as read
    // The version of what the run replaced (versions.h), when one was kept;
    // for a VersionNotKept failure, why not.
    std::optional<VersionKept> version;
    std::optional<VersionFault> versionFault;
    // Versions pruned by the keeping rule after the folder was backed up,
    // and what stopped the pruning (nothing a kept date needs is lost).
    int versionsPruned = 0;
    std::optional<VersionFault> pruneFault;
    // Names of the folder's archive that Windows cannot hold, as the walk
    // found them (also for an archive kept unchanged).
    WindowsUnfitNames windowsNames;

    bool packed() const { return failure == EntryFailure::None && !cancelled; }
};

enum class BackupFolderProblem {
    None,
    NotGiven,  // the backup folder's text is empty
    ControlCharacter,  // the text holds a control character (a NUL, a line break): no folder
    Relative,  // not a full path: it would depend on where the program was started
    Missing,  // no folder at that path (a drive not plugged in, a typo)
    NotWritable,  // the folder cannot be written
    Busy,  // another backup or copy works in it now
};

struct RunReport {
    int listSize = 0;  // entries in the folder list, chosen or not
    std::vector<EntryReport> entries;  // one per chosen folder that was started
    bool cancelled = false;
    // When the backup folder itself cannot take archives, nothing is tried.
    BackupFolderProblem backupFolderProblem = BackupFolderProblem::None;
    platform::SystemError backupFolderError;  // what the system said, when it said anything
    std::string lockHolder;  // for Busy: who holds the lock, as it wrote it down
    std::string lockFile;  // for Busy: the lock file
    // The backup folder went away during the run (device or node changed, or
    // gone): the run stopped there.
    bool backupFolderLost = false;
    int notStarted = 0;  // chosen folders never started (stopped or cancelled)

    // Folders backed up: packed, or kept unchanged.
    int packedCount() const;
    // Of those, the ones kept unchanged.
    int unchangedCount() const;
    int failedCount() const;
    // Files skipped or packed as read (a folder left out on purpose is no issue).
    int issueCount() const;
};

// The whole run's bytes, told with the packing of every folder, so that the
// time left can cover the run and not only the folder being packed.
//
// Folders are walked one at a time, so the bytes of a folder not walked yet
// are guessed: from its previous archive (the sizes its central directory
// gives its entries) when there is one, else from the average of the folders
// walked so far. Once walked, a folder counts with what the walk found; a
// folder kept unchanged or that failed drops out of what is still to pack.
struct RunBytes {
    std::uint64_t done = 0;  // packed in this run so far, the folder being packed included
    std::uint64_t total = 0;  // `done` and what is still to pack; never below `done`
    // Time spent packing so far (not walking, nor checking kept folders):
    // with `done`, the run's packing speed.
    double packingSeconds = 0;
};

struct BackupEvents {
    std::function<void(const BackupEntry&)> entryStarted;
    // The folder's size in megabytes, once it is measured.
    std::function<void(double megas)> measured;
    // Listed paths of the folder, batch after batch.
    std::function<void(FileBatch&&)> files;
    // The folder's packing, and the whole run's bytes with it.
    std::function<void(const ZipProgress& folder, const RunBytes& run)> packing;
    std::function<void(const EntryReport&)> entryFinished;
};

// What the run asks of a packer for one folder.
struct PackRequest {
    std::string source;  // the folder
    std::string archive;  // the archive to write (or replace)
    std::string comment;  // the archive comment: its label, with the folder's fingerprint
    // The label without the fingerprint, for an archive that missed a file
    // (ZipOptions::incompleteComment).
    std::string incompleteComment;
    // The folder's entries as the run's one walk found them; the packer may
    // take them over.
    std::shared_ptr<TreeListing> listing;
    // Whether the backup folder is still the folder it was at the start of
    // the run; asked right before the temporary archive is made and again
    // right before it replaces the archive (ZipOptions::placeHolds).
    std::function<bool()> backupFolderHolds;
    // The archive being replaced is this folder's and the run is not a full
    // one: the files that did not change since keep their compressed data
    // (ZipOptions::reusePrevious).
    bool reusePrevious = false;
    // Keeps the version of the archive being replaced, given the new one's
    // temporary path; false: the archive is not to be replaced
    // (ZipOptions::beforeReplace). None: no version is kept.
    std::function<bool(const std::string& temporaryPath)> beforeReplace;
};

// How a folder becomes an archive: the built-in ZIP writer, unless a test
// gives another.
using Packer = std::function<ZipResult(const PackRequest& request, const ZipCallbacks& callbacks,
                                       const std::atomic<bool>& cancel)>;

// How the run packs.
struct BackupOptions {
    // Pack every folder, also one whose archive shows it unchanged.
    bool full = false;
    // The built-in writer's compression settings (they are part of the
    // fingerprint: archives packed with others are packed again).
    int level = ZipOptions {}.level;
    std::size_t chunkSize = ZipOptions {}.chunkSize;
    // Whether what a run replaces is kept as a version, and for how long.
    VersionRule versions;
    // The time now, in seconds since the epoch (the archives' dates, the
    // versions' ages); none: the system's clock.
    std::function<std::int64_t()> clock;
};

// Whether archives can be written into `backupFolder`; `error` gets what
// the system said when it refused. A text with a control character, or one
// that is not a full path, is refused before the system is asked.
BackupFolderProblem checkBackupFolder(const std::string& backupFolder, platform::SystemError* error = nullptr);

// Packs `entries` in their order into `backupFolder`, after checking that
// folder (see checkBackupFolder; with no entries nothing is checked) and
// taking its run lock. `listSize` is the number of entries of the whole
// folder list, for the report.
// The backup folder, and the folders in `leaveOut` (the mirrors), are never
// packed into the archive of a folder that holds them; a listed folder that
// is one of them, or lies inside one, is refused. Two entries that name one
// folder (normalFolder, folderKey) are packed under the first one's spelling,
// so they share one archive.
RunReport runBackup(const std::vector<BackupEntry>& entries, int listSize, const std::string& backupFolder,
                    const BackupEvents& events, const std::atomic<bool>& cancel, Packer packer = {},
                    const std::vector<std::string>& leaveOut = {}, const BackupOptions& options = {});

// Where this folder's archive lies in `backupFolder`: under the name derived
// from `entry`, or under its own name when that one holds another folder's;
// none when it has no archive there. `contentBytes` gets what its central
// directory says its entries hold.
std::optional<std::string> archiveOfFolder(const std::string& entry, const std::string& backupFolder,
                                           std::uint64_t* contentBytes = nullptr);

// The folder an entry names, spelled one way (normalFolder: "/x/docs/",
// "/x//docs" and "/x/./docs" are "/x/docs"; "/" stays "/").
std::string plainEntryFolder(const std::string& entry);

}  // namespace salvenda::backup
