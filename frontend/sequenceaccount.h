#pragma once
// The account of the backup-copy-power-off sequence, which runs while no one
// may be there to read a box: the report file's text, and the notice that
// the next start shows when the run had problems.

#include "backup/backuprun.h"
#include "backup/mirrorcopyjob.h"

#include <chrono>
#include <string>
#include <vector>

namespace salvenda::frontend {

// The backup's account (`backupFolder` as the run was given it) followed by
// the copy's summary (`backup`, the backup folder text the copy was given).
std::string sequenceAccount(const backup::RunReport& report, const std::string& backupFolder,
                            std::chrono::system_clock::time_point when,
                            const std::vector<backup::MirrorOutcome>& outcomes, const std::string& backup);

// The backup's headline, and whether the copy was not completed.
std::string sequenceNotice(const backup::RunReport& report, const std::vector<backup::MirrorOutcome>& outcomes);

}  // namespace salvenda::frontend
