#include "backup/mirrorcopyjob.h"

namespace salvenda::backup {

MirrorCopyJob::MirrorCopyJob(std::string backupFolderText, std::vector<std::string> mirrorTexts)
    : m_backupFolderText(std::move(backupFolderText)), m_mirrorTexts(std::move(mirrorTexts))
{
}

std::vector<MirrorOutcome> MirrorCopyJob::run()
{
    std::vector<MirrorOutcome> outcomes;
    const int count = static_cast<int>(m_mirrorTexts.size());
    for (int index = 0; index < count; ++index) {
        MirrorOutcome outcome;
        outcome.destination = m_mirrorTexts[static_cast<std::size_t>(index)];
        if (cancelRequested()) {
            outcome.result.cancelled = true;
        } else {
            outcome.started = true;
            MirrorCopyHooks hooks;
            hooks.cancel = &m_cancel;
            hooks.threads = threads;
            if (onProgress) {
                hooks.progress = [&](const CopyProgress& copy) {
                    onProgress(MirrorJobProgress{index, count, outcome.destination, copy});
                };
                onProgress(MirrorJobProgress{index, count, outcome.destination, CopyProgress{}});
            }
            if (onFailure)
                hooks.failure = [&](const CopyFailure& failure) { onFailure(index, failure); };
            // The pattern is formed anew for every mirror from the text.
            CopiaTodo(sourcePattern(m_backupFolderText), outcome.destination, hooks, &outcome.result);
        }
        if (onMirrorFinished)
            onMirrorFinished(index, outcome);
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace salvenda::backup
