#pragma once
// The backup run: every chosen folder packed into its own archive in the
// backup folder, one after another.
//
// For each folder the run measures and lists it in one walk, derives its
// archive's name, makes the drive subfolder when one is needed, and packs the
// folder with the ZIP writer. A folder that fails (missing, unreadable, a
// drive subfolder that cannot be made, an archive that cannot be written) is
// reported and the run goes on with the next one; its previous archive stays
// as it was. Two folders of one run whose archive names coincide never
// overwrite each other: the later one gets a name of its own, the same in
// every run, and the report says so.
//
// The run blocks; call it from a worker thread. The events are called on that
// thread, in order.

#include "backup/folderwalk.h"
#include "backup/zipwriter.h"

#include <atomic>
#include <cstdint>
#include <functional>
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
    EmptyEntry,      // a blank line of the folder list: nothing to pack
    Listing,         // the checks before the walk did not pass
    DriveFolder,     // the drive subfolder could not be made
    Packing,         // the archive could not be written
};

struct EntryReport {
    int index = 0;
    std::string folder;
    std::string archive;           // the archive's full path; empty when none was derived
    bool renamed = false;          // another folder of this run had the same archive name
    double megas = 0;
    std::uint64_t files = 0;
    std::uint64_t archiveSize = 0;
    bool cancelled = false;        // stopped by the user; the previous archive is kept
    EntryFailure failure = EntryFailure::None;
    std::string failurePath;       // what failed
    std::string failureReason;     // why, in the system's words
    std::vector<ZipIssue> issues;  // files skipped or packed as read

    bool packed() const { return failure == EntryFailure::None && !cancelled; }
};

enum class BackupFolderProblem {
    None,
    NotGiven,      // the backup folder's text is empty
    Missing,       // no folder at that path (a drive not plugged in, a typo)
    NotWritable,   // the folder cannot be written
};

struct RunReport {
    int listSize = 0;                  // entries in the folder list, chosen or not
    std::vector<EntryReport> entries;  // one per chosen folder that was started
    bool cancelled = false;
    // When the backup folder itself cannot take archives, nothing is tried.
    BackupFolderProblem backupFolderProblem = BackupFolderProblem::None;
    std::string backupFolderReason;    // the system's words, when it gave any

    int packedCount() const;
    int failedCount() const;
    // Files skipped or packed as read (a folder left out on purpose is no issue).
    int issueCount() const;
};

struct BackupEvents {
    std::function<void(const BackupEntry&)> entryStarted;
    // The folder's size in megabytes, once it is measured.
    std::function<void(double megas)> measured;
    // Listed paths of the folder, batch after batch.
    std::function<void(FileBatch&&)> files;
    std::function<void(const ZipProgress&)> packing;
    std::function<void(const EntryReport&)> entryFinished;
};

// How a folder becomes an archive: the built-in ZIP writer, unless a test
// gives another.
using Packer = std::function<ZipResult(const std::string& source, const std::string& archive,
                                       const ZipCallbacks& callbacks, const std::atomic<bool>& cancel)>;

// Whether archives can be written into `backupFolder`; `reason` gets the
// system's words when it refused.
BackupFolderProblem checkBackupFolder(const std::string& backupFolder, std::string* reason = nullptr);

// Packs `entries` in their order into `backupFolder`, after checking that
// folder (see checkBackupFolder; with no entries nothing is checked). `listSize` is the
// number of entries of the whole folder list, for the report.
// The backup folder, and the folders in `leaveOut` (the mirrors), are never
// packed into the archive of a folder that holds them.
RunReport runBackup(const std::vector<BackupEntry>& entries, int listSize, const std::string& backupFolder,
                    const BackupEvents& events, const std::atomic<bool>& cancel, Packer packer = {},
                    const std::vector<std::string>& leaveOut = {});

// The archive path for an entry whose derived name another entry of the same
// run already took: the same folder and stem with a tag made from the entry's
// own path, so it is the same in every run.
std::string distinctArchivePath(const std::string& archive, const std::string& entry);

}  // namespace salvenda::backup
