#pragma once
// The Spanish wording of the mirror copy: why a mirror was refused, what went
// wrong with an entry, sizes and times, and the closing summary. Every text
// is UTF-8; paths are shown as the engine gives them.

#include "backup/mirrorcopyjob.h"

#include <cstdint>
#include <string>
#include <vector>

namespace salvenda::frontend::mirrorcopytexts {

// Why a mirror was refused, for the backup folder text `backup`.
std::string refusal(const backup::MirrorCopyResult& result, const std::string& backup);

// One failure: the entry, what could not be done and the system's reason.
// A remote mirror's failure (one with a remote fault) is worded by its fault
// for the mirror `mirror` (its address, named where the fault is the
// mirror's own: a missing bucket, an unknown server), with the service's
// words after it.
std::string failure(const backup::CopyFailure& failure, const std::string& mirror = {});

// Why the remote mirror `mirror` failed, in the user's words, without the
// service's own: "las claves de S3 no valen".
std::string remoteFault(backup::RemoteFault fault, const std::string& mirror);

// "512 KB", "37,5 MB", "1,20 GB": Spanish numbers (decimal comma, a point
// between thousands from 10.000 on), rounded half up.
std::string size(std::uint64_t bytes);
// "1 h 05 min", "3 min 20 s", "12 s".
std::string duration(std::int64_t seconds);

// The mirror's number and text as the summary and the dialog name it.
std::string mirrorName(int index, const std::string& mirror);

// "1 versión descartada borrada", "3 versiones descartadas borradas": the
// versions pruned in the backup folder that a copy removed from a mirror.
std::string versionsRemoved(std::uint64_t count);

// The summary of a finished copy: a brief line when every mirror is a
// complete copy (with the count of versions removed, when any), one sentence
// when another backup or copy held the backup folder (and so nothing was
// copied), otherwise every mirror's outcome with the count of versions it
// removed and its failures, at most `failuresPerMirror` of them each (the
// rest counted), or all when negative.
std::string summary(const std::vector<backup::MirrorOutcome>& outcomes, const std::string& backup,
                    int failuresPerMirror = -1);

// Whether every mirror is a complete copy.
bool allCopied(const std::vector<backup::MirrorOutcome>& outcomes);

}  // namespace salvenda::frontend::mirrorcopytexts
