/*
 * Takes the mirrors one after another on the calling thread, under one run lock and with one
 * shared archive read-back. Each mirror text yields one outcome, in the given order: cancelled
 * before its start, refused as busy, or the result of a folder or remote copy. A cancel does not
 * end the loop early, so the mirrors left over are still reported through onMirrorFinished.
 */
#include "backup/mirrorcopyjob.h"

#include "platform/runlock.h"

namespace salvenda::backup {

MirrorCopyJob::MirrorCopyJob(std::string backupFolderText, std::vector<std::string> mirrorTexts)
    : m_backupFolderText(std::move(backupFolderText))
    , m_mirrorTexts(std::move(mirrorTexts))
{ }

std::vector<MirrorOutcome> MirrorCopyJob::run() { return run(m_cancel); }

std::vector<MirrorOutcome> MirrorCopyJob::run(const std::atomic<bool>& cancel)
{
    // Both flags count between mirrors, but a copy under way is given only `cancel`; for run()
    // without arguments the two are the same flag.
    const auto stopRequested = [&] { return cancel.load() || m_cancel.load(); };
    // A backup folder that is refused anyway is not touched, not even by
    // its lock file.
    platform::RunLock lock;
    MirrorCopyResult busy;
    // The order matters: acquire() is not reached for a refused pattern. Any state but Busy lets
    // the copies go on.
    if (checkSourcePattern(sourcePattern(m_backupFolderText)) == MirrorRefusal::None
        && lock.acquire(m_backupFolderText) == platform::RunLock::State::Busy) {
        busy.refusal = MirrorRefusal::RunInProgress;
        busy.runHolder = lock.holder();
        busy.runLockFile = lock.path();
    }

    // One read-back for all mirrors: an archive is read once, not once a mirror.
    ArchiveReadBack readBack(checkedArchives);
    std::vector<MirrorOutcome> outcomes;
    const int count = static_cast<int>(m_mirrorTexts.size());
    for (int index = 0; index < count; ++index) {
        MirrorOutcome outcome;
        outcome.destination = m_mirrorTexts[static_cast<std::size_t>(index)];
        if (stopRequested()) {
            outcome.result.cancelled = true;
        } else if (busy.refusal != MirrorRefusal::None) {
            outcome.started = true;
            outcome.result = busy;
        } else {
            outcome.started = true;
            MirrorCopyHooks hooks;
            hooks.cancel = &cancel;
            hooks.threads = threads;
            hooks.readBack = &readBack;
            if (onProgress) {
                // Holds references to this pass's `outcome` and `index`, so the hooks must not
                // outlive the copy.
                hooks.progress = [&](const CopyProgress& copy) {
                    onProgress(MirrorJobProgress {index, count, outcome.destination, copy});
                };
                onProgress(MirrorJobProgress {index, count, outcome.destination, CopyProgress {}});
            }
            if (onFailure)
                hooks.failure = [&](const CopyFailure& failure) { onFailure(index, failure); };
            // The pattern is formed anew for every mirror from the text.
            const std::string pattern = sourcePattern(m_backupFolderText);
            if (looksRemote(outcome.destination)) {
                MirrorCopyResult result;
                result.refusal = checkSourcePattern(pattern);
                if (result.refusal == MirrorRefusal::None && !remoteCopier)
                    result.refusal = MirrorRefusal::RemoteDestination;
                // The unchecked dereference of folderOfPattern() relies on checkSourcePattern()
                // having passed the pattern.
                if (result.refusal == MirrorRefusal::None)
                    result = remoteCopier(*folderOfPattern(pattern), outcome.destination, hooks);
                // Set last because the copier's result replaces the whole object; refusals carry
                // it too.
                result.remote = true;
                outcome.result = std::move(result);
            } else {
                CopiaTodo(pattern, outcome.destination, hooks, &outcome.result);
            }
        }
        // Must come before the move, which empties `outcome`.
        if (onMirrorFinished)
            onMirrorFinished(index, outcome);
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace salvenda::backup
