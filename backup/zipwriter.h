#pragma once
// Packs one folder tree into one ZIP archive.
//
// The archive of /home/ana/Documentos holds "Documentos/" and everything
// below it, named relative to the folder's parent. Files are deflated (or
// stored when they do not compress), folders become folder entries, links
// are stored as links and never followed, other special files are skipped
// and reported. The work is spread over every core; memory stays bounded
// whatever the file sizes. The holes of a sparse file are not read: they
// become ready-made deflate blocks of zeros.
//
// A folder packed before need not be packed whole again: the files that did
// not change since (ZipOptions::reusePrevious) keep their compressed data,
// copied from the earlier archive in a few large reads.
//
// The archive replaces an earlier one only when it is complete, on disk and
// read back whole: it is written under a temporary name beside the target
// first, then checked (archivecheck.h: every header, every entry inflated and
// its CRC computed). A failure, a fault found by the check or a cancel leaves
// the earlier archive exactly as it was.
//
// Call it from a worker thread: it blocks until the archive is done. The
// callbacks run on that same thread.

#include "backup/archivecheck.h"
#include "backup/archivetree.h"
#include "platform/systemerror.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace salvenda::backup {

struct ZipOptions {
    int level = 6;  // libdeflate level, 1 (fastest) to 12
    unsigned threads = 0;  // compressing threads; 0: one per core
    std::size_t chunkSize = 1u << 20;  // large files are compressed in pieces of this size
    // Test seam: called before every write to the archive with the number of
    // writes so far; an error makes that write fail with it.
    std::function<platform::SystemError(std::uint64_t)> writeFault;
    // Folders inside the tree that packFolder does not pack, with all they
    // hold: the backup folder and the mirrors, whose archives would
    // otherwise be packed again into the archive of a folder that holds
    // them. Each one found is reported as LeftOut.
    std::vector<std::string> leaveOutFolders;
    // The archive comment (the label saying which folder the archive holds).
    std::string comment;
    // Read the new archive back before it replaces the previous one. Off
    // only to measure what the check costs.
    bool verify = true;
    // Test seam: called with the temporary file's path once the archive is
    // written, before it is read back.
    std::function<void(const std::string& temporaryPath)> beforeVerify;
    // The comment written instead when a file or folder was skipped or
    // packed as read (the label without its fingerprint, so that the next
    // run packs the folder again); none: `comment` in every case.
    std::optional<std::string> incompleteComment;
    // Asked right before the temporary archive is made and again right
    // before it replaces the archive; false fails the archive there (nothing
    // is made, or the temporary file is discarded): the folder it goes into
    // is no longer the folder it was (a drive unplugged). None: not asked.
    std::function<bool()> placeHolds;
    // Copy from the archive being replaced, as they are, the compressed data
    // of every file whose identity (fingerprint.h, entryIdentity: name,
    // type, size, times, node number, permissions, with the level, the
    // chunk size and the folders left out) its central directory records,
    // instead of packing the file again. Each copied entry is inflated and
    // its CRC checked first; one that fails is packed from the folder. Off:
    // every file is packed.
    bool reusePrevious = false;
    // Called once the new archive is written and read back, right before it
    // replaces the archive, with its temporary path (the run keeps there the
    // version of what it replaces); false fails the archive
    // (ZipFailureCause::Refused) and the earlier one stays. None: not called.
    std::function<bool(const std::string& temporaryPath)> beforeReplace;
};

enum class ZipIssueKind {
    Unreadable,  // a file that cannot be opened or read: skipped
    Vanished,  // a file or folder that disappeared during the run: skipped
    Changed,  // a file that changed while it was read: packed as read
    SpecialFile,  // a socket, pipe or device: skipped
    FolderUnreadable,  // a folder whose content cannot be listed: stored empty
    LeftOut  // a folder asked to be left out (the backup folder): not packed
};

// What the writer itself found out about an entry, beside the issue's kind;
// the words for it live with the user's language (frontend/writertexts.h).
enum class ZipIssueCause {
    System,  // the system refused (`error` says why)
    NotRegular,  // the walk found no regular file, folder or link (a socket, pipe or device)
    NoLongerRegular,  // listed as a regular file, something else when it was opened
    Shrank,  // the file ended before the size it had when it was opened
    Altered,  // its size or modification time changed while it was read
    LeftOut,  // a folder the run asked to leave out
};

struct ZipIssue {
    ZipIssueKind kind;
    std::string path;  // full path of the file or folder
    platform::SystemError error;  // what the system said, when it said anything
    ZipIssueCause cause = ZipIssueCause::System;
};

// Why the archive was not written, when the system did not say.
enum class ZipFailureCause {
    System,  // the system refused (`error` says why)
    NoSource,  // no folder was given
    SourceNotFolder,  // the source is not a folder
    ArchiveIsFolder,  // a folder lies under the archive's name
    CheckFailed,  // the new archive did not read back as written (ZipResult::checkFault)
    PlaceChanged,  // the archive's folder is no longer the folder it was (ZipOptions::placeHolds)
    Refused,  // the step before the replacement failed (ZipOptions::beforeReplace)
    OutOfMemory,
    Unexpected,  // an exception the writer did not expect (`detail` holds its text)
};

struct ZipFailure {
    std::string path;  // what failed: the archive, its folder, or the source
    platform::SystemError error;  // what the system said, when it said anything
    ZipFailureCause cause = ZipFailureCause::System;
    std::string detail;  // for Unexpected: what the exception said, as it said it
};

struct ZipProgress {
    std::uint64_t bytesDone = 0;  // of the files' contents
    std::uint64_t bytesTotal = 0;
    std::uint64_t entriesDone = 0;
    std::uint64_t entriesTotal = 0;
    std::string currentFile;  // full path of the file being read
};

struct ZipCallbacks {
    // Called at most every 50 milliseconds, and once at the end.
    std::function<void(const ZipProgress&)> progress;
    // Called for each issue as it happens (they are also in the result).
    std::function<void(const ZipIssue&)> issue;
};

struct ZipResult {
    bool cancelled = false;
    std::optional<ZipFailure> failure;  // the archive was not written
    // With a failure: the archive was written but did not read back as
    // written, and was discarded; what the check found.
    std::optional<ArchiveFault> checkFault;
    std::vector<ZipIssue> issues;
    std::uint64_t entries = 0;
    std::uint64_t filesPacked = 0;  // regular files that went into the archive
    std::uint64_t bytesIn = 0;  // file contents packed
    // File contents read to pack them: the holes of sparse files are not
    // read, and samples taken to judge a large file are counted.
    std::uint64_t bytesRead = 0;
    std::uint64_t archiveSize = 0;
    std::uint64_t entriesCopied = 0;  // files whose compressed data were copied from the previous archive
    std::uint64_t bytesCopied = 0;  // the compressed bytes copied so
    std::uint64_t copyFaults = 0;  // entries of the previous archive that failed their check: packed anew
    double verifySeconds = 0;  // reading the new archive back

    bool ok() const { return !cancelled && !failure; }
    // Whether an entry was skipped or packed as read (special files and the
    // folders left out on purpose are not missed).
    bool missedEntries() const;
};

// Walks the folder `source` (listArchiveTree, leaving out the archive
// itself and `options.leaveOutFolders`) and packs what it found.
ZipResult packFolder(const std::string& source, const std::string& archive, const ZipOptions& options,
                     const ZipCallbacks& callbacks, const std::atomic<bool>& cancel);

// Packs a tree walked beforehand (the backup run's one walk of a folder): its
// entries in their order, its issues reported first. Entries that are the
// archive itself or the one it replaces are passed over; the folders to leave
// out were already passed over by the walk, so `options.leaveOutFolders` is
// not looked at.
ZipResult packListing(TreeListing listing, const std::string& archive, const ZipOptions& options,
                      const ZipCallbacks& callbacks, const std::atomic<bool>& cancel);

// What an issue kind, an issue's cause and a failure's cause mean, in a few
// English words for logs and tests (the user's words are in
// frontend/writertexts.h).
const char* issueKindName(ZipIssueKind kind);
const char* issueCauseName(ZipIssueCause cause);
const char* failureCauseName(ZipFailureCause cause);

}  // namespace salvenda::backup
