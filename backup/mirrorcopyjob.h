#pragma once
// The copy of the backup folder into each mirror folder in turn, as one job
// that a worker thread runs and the window watches: progress and failures
// arrive through callbacks, cancel() stops it soon from any thread, and the
// result holds the outcome of every mirror. A mirror that is refused or fails
// does not stop the next one. A mirror whose text is a remote address
// (remotemirror.h) goes to the job's remote copier.
//
// The job holds the backup folder's run lock (platform/runlock.h) from the
// first mirror to the last: while another backup or copy holds it, every
// mirror is refused (RunInProgress) and nothing is touched. A backup folder
// where the lock cannot be made (read-only) is copied without it.

#include "backup/mirrorcopy.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace salvenda::backup {

struct MirrorOutcome {
    std::string destination;  // the mirror folder text as given
    bool started = false;  // false: the job was cancelled before this mirror
    MirrorCopyResult result;  // cancelled and untouched when not started
};

// Copies the backup folder `sourceFolder` into the remote mirror named by
// `mirrorText` (looksRemote), by the hooks' progress, cancel flag and shared
// read-back; each failure is told through the hooks' failure callback as
// well as kept in the result, which has `remote` set. An address that cannot
// be read is refused as BadRemoteAddress. The front ends give one
// (remote/mirrorcopier.h).
using RemoteCopier = std::function<MirrorCopyResult(const std::string& sourceFolder, const std::string& mirrorText,
                                                    const MirrorCopyHooks& hooks)>;

struct MirrorJobProgress {
    int mirror = 0;  // 0-based position of the mirror being copied
    int mirrorCount = 0;
    std::string destination;
    CopyProgress copy;
};

class MirrorCopyJob {
public:
    // The texts as they stand: the backup folder text becomes the source
    // pattern of every copy.
    MirrorCopyJob(std::string backupFolderText, std::vector<std::string> mirrorTexts);

    // Called from the thread that runs the job, one call at a time.
    std::function<void(const MirrorJobProgress&)> onProgress;
    std::function<void(int mirror, const CopyFailure&)> onFailure;
    std::function<void(int mirror, const MirrorOutcome&)> onMirrorFinished;
    // Copies flushed to disk at once within one mirror; 0 chooses.
    int threads = 0;
    // The full paths of archives that the run has just written and read
    // back whole: they are copied without a second reading (every other
    // archive is read back before it is copied, see ArchiveReadBack).
    std::vector<std::string> checkedArchives;
    // Copies into the mirrors whose text is a remote address; without one
    // they are refused (RemoteDestination). Folder mirrors never reach it.
    RemoteCopier remoteCopier;

    // Copies into every mirror in order and returns their outcomes.
    std::vector<MirrorOutcome> run();
    // The same, stopped by `cancel` (the token of a whole run); cancel()
    // then only keeps further mirrors from starting.
    std::vector<MirrorOutcome> run(const std::atomic<bool>& cancel);

    // Asks a running job to stop: the file being copied is abandoned (its
    // mirror keeps the old one) and no further mirror is started.
    void cancel() noexcept { m_cancel.store(true); }
    bool cancelRequested() const noexcept { return m_cancel.load(); }

    const std::string& backupFolderText() const { return m_backupFolderText; }
    const std::vector<std::string>& mirrorTexts() const { return m_mirrorTexts; }

private:
    std::string m_backupFolderText;
    std::vector<std::string> m_mirrorTexts;
    std::atomic<bool> m_cancel {false};
};

}  // namespace salvenda::backup
