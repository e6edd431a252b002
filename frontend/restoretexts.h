#pragma once
// The account of a restore in Spanish, in the style of the backup's: what
// was put back, what was already there, what was kept beside or replaced,
// and what failed and why. Shared by the window and the console program.

#include "backup/restore.h"

#include <string>

namespace salvenda::frontend::restoretexts {

// Why a name of the archive was refused or written under a safe name.
std::string nameProblem(backup::NameProblem problem);

// What went wrong with one entry.
std::string failure(const backup::RestoreFailed& failed);

// The whole account: `folder` as listed, `when` the date put back as shown
// to the user ("actual" or "15/12/2026 21:30:05").
std::string account(const backup::RestoreReport& report, const std::string& folder, const std::string& when);

}  // namespace salvenda::frontend::restoretexts
