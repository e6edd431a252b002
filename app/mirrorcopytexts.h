#pragma once
// The Spanish wording of the mirror copy: why a mirror was refused, what went
// wrong with an entry, sizes, speeds and times, and the closing summary.

#include "backup/mirrorcopyjob.h"

#include <QString>

#include <vector>

namespace MirrorCopyTexts {

// Why a mirror was refused, for the backup folder text `backup`.
QString refusal(const salvenda::backup::MirrorCopyResult& result, const QString& backup);

// One failure: the entry, what could not be done and the system's reason.
QString failure(const salvenda::backup::CopyFailure& failure);

// "512 KB", "37,5 MB", "1,2 GB".
QString size(std::uint64_t bytes);
// "1 h 05 min", "3 min 20 s", "12 s".
QString duration(qint64 seconds);

// The mirror's number and text as the summary and the dialog name it.
QString mirrorName(int index, const QString& mirror);

// The summary of a finished copy: a brief line when every mirror is a
// complete copy, one sentence when another backup or copy held the backup
// folder (and so nothing was copied), otherwise every mirror's outcome with
// its failures, at most `failuresPerMirror` of them each (the rest counted),
// or all when negative.
QString summary(const std::vector<salvenda::backup::MirrorOutcome>& outcomes, const QString& backup,
                int failuresPerMirror = -1);

// Whether every mirror is a complete copy.
bool allCopied(const std::vector<salvenda::backup::MirrorOutcome>& outcomes);

}  // namespace MirrorCopyTexts
