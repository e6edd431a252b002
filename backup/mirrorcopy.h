#pragma once
// Copying the whole content of the backup folder into one mirror folder.
//
// Every file, link and subfolder of the backup folder goes into the mirror
// under the same name; a missing mirror folder is created; files of the same
// name are replaced; modification times are kept. A file is written through
// the atomic replacement (platform/replacefile.h): under a temporary name,
// renamed over the old one only when it is complete and durable, so an
// interrupted or cancelled copy leaves each mirror file either as it was or
// as the new one. A file whose size and modification time already match the
// source is left alone. Temporary files left behind by a killed copy or a
// killed backup are removed by the next copy, in the backup folder and in
// the mirrors; a live writer's are left alone. Those files and the backup
// folder's run lock are never copied. Anything that is not a file, a
// folder or a link (a named pipe, a socket, a device) is skipped and
// reported, also when a file turns into one during the copy; nothing of the
// copy waits on it. An archive that does not read back whole is not copied:
// the mirror keeps what it has (see ArchiveReadBack). A cancel is answered within a fraction of a second, also
// on a slow drive: the file being written or flushed is given up.
//
// The copy removes nothing from a mirror but the versions that the backup
// folder pruned (versionformat.h): a file of the mirror's "versiones" folder,
// at any depth, whose name ends in ".zip", that the backup folder no longer
// holds under the same name, and whose comment reads as a version's label.
// A dated folder (or a drive subfolder in it) that this leaves empty goes
// too, unless the backup folder holds it; anything else in the mirror
// stays, also a file whose comment cannot be read. The removal comes after
// every file has been copied, so that an older version into which pruning
// moved the pruned one's entries is already whole in the mirror when the
// pruned one goes; and it happens only when the copy entered the backup
// folder's "versiones" folder and nothing at the backup folder itself or
// below "versiones" failed. A cancelled copy removes nothing further. Only
// the mirror's "versiones" folder is listed for it, and only the candidates'
// end records and central directories are read.
//
// A copy that could do harm is refused before anything is touched: an empty
// or relative folder text, one with a control character (the system would
// read it only up to a NUL), a backup folder that does not exist, a mirror that
// is the backup folder itself or lies inside it. The copy job (see
// mirrorcopyjob.h) also refuses every mirror while another backup or copy
// holds the backup folder's run lock. A remote address (remotemirror.h) is
// not a folder: checkMirror refuses it as RemoteDestination, and the copy
// job hands it to its remote copier.

#include "backup/archivecheck.h"
#include "backup/remotemirror.h"
#include "platform/fileaccess.h"
#include "platform/filecopy.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace salvenda::backup {

// Why a mirror was not copied at all.
enum class MirrorRefusal {
    None,
    ProtectedSource,  // the source pattern holds "ct.exe"
    EmptySource,  // the backup folder text is empty
    RelativeSource,  // the backup folder text is not a full path
    SourceMissing,  // the backup folder does not exist
    SourceNotFolder,  // the backup folder names something else
    BadPattern,  // the source pattern does not end in a separator and "*.*"
    EmptyDestination,  // the mirror folder text is empty
    RelativeDestination,  // the mirror folder text is not a full path
    DestinationIsSource,  // the mirror is the backup folder itself
    DestinationInsideSource,  // the mirror lies inside the backup folder
    DestinationNotFolder,  // the mirror names something that is not a folder
    DestinationParentMissing,  // the folder that should hold the mirror does not exist
    DestinationUnusable,  // the mirror folder cannot be examined or created
    RunInProgress,  // another backup or copy holds the backup folder's run lock
    ControlInSource,  // the backup folder text holds a control character (a NUL, a line break)
    ControlInDestination,  // the mirror folder text holds a control character
    // The mirror is a remote address (remotemirror.h), which the folder copy
    // does not take and for which no remote copier was given.
    RemoteDestination,
    BadRemoteAddress,  // the remote address cannot be read (see refusalDetail)
};

// What went wrong with one entry of the copy.
enum class FailureKind {
    ListFolder,  // a source folder could not be read
    CreateFolder,  // a mirror folder could not be created
    CopyFile,  // a file could not be copied (see `step`)
    CopyLink,  // a link could not be copied (see `step`)
    FolderInTheWay,  // the mirror has a folder where the source has a file or link
    SourceInTheWay,  // the mirror folder for this entry is a folder of the backup itself
    Unsupported,  // neither file, folder nor link (device, pipe, socket)
    RemoveLeftover,  // a temporary file of an earlier copy could not be removed
    FolderTime,  // a folder's modification time could not be set
    SyncFolder,  // a mirror folder could not be made durable
    DamagedArchive,  // an archive did not read back whole: not copied, the mirror keeps its own (see `damage`)
    RemoveVersion,  // a version that the backup folder pruned could not be removed from the mirror
    RemoveVersionFolder,  // a folder of versions that the removal left empty could not be removed
};

struct CopyFailure {
    std::string path;  // relative to the backup folder (and the mirror); empty for the folder itself
    FailureKind kind = FailureKind::CopyFile;
    platform::CopyStep step = platform::CopyStep::None;
    // What the system said; none where the kind says it all (FolderInTheWay,
    // SourceInTheWay, Unsupported, DamagedArchive).
    platform::SystemError error;
    // For DamagedArchive: what the read-back found, and in which entry.
    std::optional<ArchiveFault> damage;
    // A remote mirror's failure (remotemirror.h): why, and the service's or
    // the library's own words. The kind says what was being done: ListFolder
    // for the listing of the remote as a whole (empty path), CopyFile for an
    // upload, RemoveVersion for a pruned version's removal, DamagedArchive.
    std::optional<RemoteFault> remoteFault;
    std::string detail;
};

struct CopyProgress {
    std::string currentFile;  // relative to the backup folder
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;  // bytes of the files that need copying
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;  // files that need copying
};

// The read-back of the backup folder's archives before they are copied: an
// archive with one byte changed by the disk (bit rot) may still carry sound
// headers, and copying it would replace each mirror's good copy with it.
//
// Read back whole (archivecheck.h: every entry inflated, its CRC computed)
// is every file the copy is about to write whose name ends in ".zip" and
// that is one of our archives by its label (archivelabel.h), or that would
// replace one in the mirror: so an archive whose end records rotted, and
// that no longer shows its label, does not replace a good copy either.
// Files that are unchanged in the mirror are not copied and so not read.
// Other files, and ZIP files of other programs (whose layout is not ours
// to judge), are copied as they are; so is an archive that cannot be read
// at all (the copy then fails reading it too, and says why).
//
// Archives this very run has just written and read back are trusted
// without a second reading; an archive that read back whole is not read
// again for the next mirror while its size and time stay the same. One
// object serves the mirrors of one job, one copy at a time.
class ArchiveReadBack {
public:
    // `checked`: the full paths of the archives just written and read back.
    explicit ArchiveReadBack(const std::vector<std::string>& checked = {});

    // Reads back `source` when it needs it before it is copied over
    // `target`, stopping early when `cancel` is set. A check without a
    // fault means the copy may go ahead.
    ArchiveCheck check(const std::string& source, const std::string& target, const platform::NodeInfo& info,
                       const std::atomic<bool>* cancel);

private:
    struct Seen {
        std::uint64_t size = 0;
        std::int64_t mtimeSeconds = 0;
        std::int64_t mtimeNanos = 0;
    };
    std::set<std::string> m_checked;
    std::map<std::string, Seen> m_good;
    std::mutex m_mutex;
};

// How a copy reports and is stopped. The callbacks are called from the
// copy's own threads, one call at a time.
struct MirrorCopyHooks {
    std::function<void(const CopyProgress&)> progress;
    std::function<void(const CopyFailure&)> failure;
    const std::atomic<bool>* cancel = nullptr;  // set to stop the copy soon
    int threads = 0;  // copies flushed at once; 0 chooses
    // The read-back of archives to share between the mirrors of one job;
    // the copy makes its own when none is given.
    ArchiveReadBack* readBack = nullptr;
};

struct MirrorCopyResult {
    MirrorRefusal refusal = MirrorRefusal::None;
    platform::SystemError refusalError;  // what the system said behind DestinationUnusable
    // Behind RunInProgress: what the run holding the lock wrote down about
    // itself (may be empty), and the lock file.
    std::string runHolder;
    std::string runLockFile;
    std::vector<CopyFailure> failures;
    bool cancelled = false;
    std::uint64_t filesCopied = 0;
    std::uint64_t filesUnchanged = 0;
    std::uint64_t linksCopied = 0;
    std::uint64_t foldersCreated = 0;
    std::uint64_t bytesCopied = 0;
    // The versions that the backup folder pruned and that were removed from
    // the mirror, relative to it ("versiones/2026-12-15 21.30/C/x.zip").
    std::vector<std::string> versionsRemoved;
    // A remote mirror (remotemirror.h): the copies are uploads, the
    // unchanged files those the remote already held, and no folder or link
    // is made.
    bool remote = false;
    // Behind BadRemoteAddress: what could not be read in the address.
    std::string refusalDetail;

    bool ok() const { return refusal == MirrorRefusal::None && failures.empty() && !cancelled; }
    // 0 for a complete copy; otherwise kRefusedCode plus the refusal,
    // kFailedCode or kCancelledCode.
    int code() const;

    static constexpr int kRefusedCode = 100;
    static constexpr int kFailedCode = 1;
    static constexpr int kCancelledCode = 2;
};

// The source pattern of the copy: the backup folder text, the separator and
// "*.*", which stands for every entry of the folder.
std::string sourcePattern(const std::string& backupFolderText);

// The backup folder named by a source pattern: the pattern without its
// trailing "*.*" and the one separator before it; nothing when the pattern
// has no such ending.
std::optional<std::string> folderOfPattern(const std::string& pattern);

// Whether a copy from the source pattern `pattern` must be refused whatever
// the mirror, and why.
MirrorRefusal checkSourcePattern(const std::string& pattern);

// Whether copying `sourceFolder` into `destination` must be refused, and why;
// `error` receives what the system said behind DestinationUnusable.
MirrorRefusal checkMirror(const std::string& sourceFolder, const std::string& destination,
                          platform::SystemError* error = nullptr);

// Copies the content of `sourceFolder` into `destination` (see above).
MirrorCopyResult copyFolderContent(const std::string& sourceFolder, const std::string& destination,
                                   const MirrorCopyHooks& hooks = {});

// Copies every entry named by the source pattern `Origen` into the folder
// `Destino`. A pattern holding "ct.exe" is refused. Returns 0 when the copy
// is complete, otherwise the result's code; `resultado` receives the whole
// result when given.
int CopiaTodo(const std::string& Origen, const std::string& Destino, const MirrorCopyHooks& hooks = {},
              MirrorCopyResult* resultado = nullptr);

// Earlier versions of the copy named their temporary files with this prefix
// and suffix (the copy now writes through the replacement's rule, see
// platform/replacefile.h); a name of this form in a mirror that the backup
// folder does not hold is a leftover of one of them, and is removed.
bool isCopyTemporaryName(const std::string& name);

}  // namespace salvenda::backup
