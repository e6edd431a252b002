#pragma once
// Checking every archive and version where it lies (the backup folder and
// each mirror), and letting the copies heal each other.
//
// Which files are ours: in each place, every file whose name ends in ".zip"
// and whose comment is our label: an archive's (archivelabel.h) outside the
// "versiones" folder, a version's (versionformat.h) inside it, as the mirror
// copy tells them. A file at the same path in another place is a copy of it
// when it carries our label too, or when its end records or central
// directory no longer read (a copy cut short, or rotted there): the mirror
// copy would put the backup folder's file at that path all the same. A file
// that reads as a ZIP archive with another comment is someone else's and is
// never checked nor touched, nor is anything that is no ".zip".
//
// Each copy is read back whole as the writer reads a new archive back
// (archivecheck.h: end records, central directory, every local header,
// every entry inflated and its CRC computed), on every core.
//
// Healing, unless only checking is asked:
// - A copy that fails, or that a mirror lacks while the backup folder holds
//   it, is replaced by a copy that passed, of the same archive: the same
//   label (folder, fingerprint and date; a version's folder and date) and
//   the same size. The failing copy's own label and size say which archive
//   it is when they can be read; otherwise the backup folder's copy says it,
//   else the copies that passed, when they agree. The source is the backup
//   folder when its copy passed, else the first mirror whose copy did. The
//   copy is written through the atomic replacement (platform/filecopy.h),
//   read back whole from its temporary file and only then renamed over the
//   failing one; killed at any moment, the place holds the old file or the
//   new whole one, and the temporary file is cleared the next time (also by
//   a backup or a mirror copy). Nothing is ever replaced by a copy that has
//   not passed.
// - A current archive whose every copy fails is packed again from its
//   folder when the folder is there (backuprun.h, a full packing), and the
//   new archive is copied into the mirrors. What the damaged archive held is
//   kept as a version the way every run keeps one (versions.h): only
//   entries whose data read back go into it; those that do not are counted
//   as lost (EntryReport::version->damaged). Its folder gone, or its index
//   unreadable everywhere (then no label tells the folder), it is lost.
// - A version whose every copy fails is lost; the report names the kept
//   dates of its folder whose content it holds (they cannot be put back
//   whole). Its copies stay as they are: a restore still gets what reads.
//
// The backup folder's run lock is held while healing (and released while a
// folder is packed again, which takes it itself): a backup or a copy that
// works there refuses the check, and the other way round. Checking only
// writes nothing at all, not even the lock.
//
// verifyCopies blocks: call it from a worker thread. The progress callback
// is called on that thread; cancel is looked at between archives and
// between pieces of each.

#include "backup/archivecheck.h"
#include "backup/backuprun.h"
#include "backup/mirrorcopy.h"
#include "backup/remotemirror.h"
#include "backup/versionformat.h"
#include "platform/filecopy.h"
#include "platform/systemerror.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace salvenda::backup {

// Where a copy lies: the backup folder, or a mirror by its position.
inline constexpr int kBackupPlace = -1;

enum class CopyKind { Archive, Version };

// What became of one copy that failed or was missing.
enum class CopyOutcome {
    Healed,  // replaced by a good copy (`from` says where from)
    Repacked,  // the archive was packed again from its folder, and put here
    Lost,  // no good copy anywhere, and nothing to pack it from (see VerifyReport::lost)
    NotHealed,  // left as it is: only checking, or the heal failed (see `problem`)
};

// Why a copy was not healed.
enum class HealProblem {
    None,
    CheckOnly,  // only checking was asked
    NoGoodCopy,  // no copy of the same archive passed (another archive's or none)
    Write,  // the good copy could not be written there (`step`, `error`)
    CopyCheckFailed,  // the copy written did not read back whole: discarded, the old file stays
    Cancelled,
    Upload,  // a remote mirror's upload of the good copy failed (`remoteFault`, `remoteDetail`)
};

struct CopyFound {
    std::string path;  // relative to the place, "/" between names
    CopyKind kind = CopyKind::Archive;
    bool missing = false;  // the mirror lacked it; otherwise it failed the check
    std::optional<ArchiveFault> fault;  // what the check found (none when missing)
    CopyOutcome outcome = CopyOutcome::NotHealed;
    int from = kBackupPlace;  // for Healed: the place of the good copy
    HealProblem problem = HealProblem::None;
    platform::CopyStep step = platform::CopyStep::None;
    platform::SystemError error;
    // A remote mirror's copy whose checksum (S3) or bytes (SFTP) are not
    // those of the backup folder's copy, which passed.
    bool differs = false;
    std::optional<RemoteFault> remoteFault;  // for Upload
    std::string remoteDetail;  // the service's words
};

// Something of a place that could not be done, beyond a copy's check.
enum class PlaceFailureKind {
    ListFolder,  // a folder could not be read: what it holds was not checked
    RemoveLeftover,  // a temporary file of a killed heal or copy could not be removed
};

struct PlaceFailure {
    std::string path;  // relative to the place
    PlaceFailureKind kind = PlaceFailureKind::ListFolder;
    platform::SystemError error;
};

struct PlaceReport {
    std::string folder;  // as given
    int place = kBackupPlace;
    // The place could not be checked at all: a mirror that is refused as the
    // copy refuses it (`refusal`), or a folder that is not there (`error`).
    bool unavailable = false;
    MirrorRefusal refusal = MirrorRefusal::None;
    platform::SystemError error;
    std::uint64_t checked = 0;  // copies read back
    std::uint64_t good = 0;  // of those, the ones that passed
    std::uint64_t bytes = 0;  // their bytes
    std::vector<CopyFound> found;  // copies that failed or were missing, and what became of them
    std::vector<PlaceFailure> failures;
    std::uint64_t leftoversRemoved = 0;  // temporary files of killed heals or copies
    // A remote mirror (remotemirror.h), checked against the backup folder;
    // when it could not be listed (`unavailable`), why.
    bool remote = false;
    std::optional<RemoteFault> remoteFault;
    std::string remoteDetail;

    std::uint64_t count(CopyOutcome outcome) const;
};

// An archive or version of which no place holds a copy that passed, and
// that could not be packed again.
struct LostCopy {
    std::string path;  // relative to the places
    CopyKind kind = CopyKind::Archive;
    std::string folder;  // the folder it holds, when a label could be read
    // A version: the kept dates of its folder whose content lies in it (its
    // own among them). An archive: its date, when its label says it.
    std::vector<std::int64_t> dates;
    bool folderMissing = false;  // an archive whose folder is not there to be packed again
    // An archive whose folder could not be packed again: why (the packing's
    // report, backuprun.h).
    std::optional<EntryReport> packing;
};

// A current archive that failed everywhere and was packed again.
struct RepackedArchive {
    std::string path;  // relative to the places
    EntryReport packing;  // what the packing did, the version it kept among it
};

struct VerifyReport {
    bool checkOnly = false;
    std::vector<PlaceReport> places;  // the backup folder first, then each mirror given
    std::vector<RepackedArchive> repacked;
    std::vector<LostCopy> lost;
    bool cancelled = false;
    // Another backup or copy holds the backup folder: nothing was checked.
    bool busy = false;
    std::string lockHolder;
    std::string lockFile;

    // No place could be checked (or another run held the backup folder).
    bool nothingChecked() const;
    // Everything checked passed or was healed; every place was there.
    bool allWell() const;
};

enum class VerifyPhase { Listing, Checking, Healing, Packing };

struct VerifyProgress {
    VerifyPhase phase = VerifyPhase::Listing;
    int place = kBackupPlace;  // the place being read or written
    std::string path;  // relative to it; for Packing, the folder
    std::uint64_t copiesDone = 0;  // copies checked so far
    std::uint64_t copiesTotal = 0;  // copies to check in all places
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
};

using VerifyProgressFunction = std::function<void(const VerifyProgress&)>;

// An archive or version of ours in the backup folder that passed the check
// or was healed there: what a remote mirror's copy is compared with.
struct GoodCopy {
    std::string path;  // relative to the backup folder, "/" between names
    CopyKind kind = CopyKind::Archive;
};

// Checks a remote mirror's copies of `copies` against the backup folder
// `backupFolder` once the folders are done, and unless `checkOnly` heals
// them from there: fills `report`, whose folder and place are set. The
// progress tells the place's copies as they are compared.
using RemoteChecker =
    std::function<void(const std::string& backupFolder, const std::vector<GoodCopy>& copies, bool checkOnly,
                       PlaceReport& report, const VerifyProgressFunction& progress, const std::atomic<bool>& cancel)>;

struct VerifyRequest {
    std::string backupFolder;
    std::vector<std::string> mirrors;  // as the settings give them; empty texts are no mirror
    bool checkOnly = false;
    // For an archive packed again: whether what it replaced is kept as a
    // version, and for how long (the options file).
    VersionRule versions;
    unsigned threads = 0;  // per archive's check; 0: one per core
    // For remote mirrors; without it they are not checked (refused as
    // RemoteDestination).
    RemoteChecker remoteChecker;
};

VerifyReport verifyCopies(const VerifyRequest& request, const VerifyProgressFunction& progress,
                          const std::atomic<bool>& cancel);

}  // namespace salvenda::backup
