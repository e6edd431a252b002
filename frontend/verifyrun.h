#pragma once
// A check of the copies (backup/verify.h) as the settings files ask it, and
// what is kept of it afterwards: the window and the console program start
// and keep it the same way.

#include "backup/verify.h"
#include "frontend/optionsfile.h"
#include "frontend/settingsfiles.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace salvenda::frontend {

// The check of the backup folder and both mirrors that the settings files
// name, each mirror at its own number (one not set stays empty, so that the
// other keeps its number), with the options file's keeping rule for an
// archive packed again. Nothing when no backup folder is set. The options
// file's values that are not taken go to `problems`.
std::optional<backup::VerifyRequest> verifyRequest(const SettingsFiles& files, bool checkOnly,
                                                   std::vector<OptionProblem>* problems = nullptr);

// Keeps a check that ended at `ended`: `account` (verifytexts::account) in
// the check's report file; when something could not be healed, its words
// in the notice the window tells at its next start; and, when it counts as
// a check (lastcheck.h), `ended` as the last check's moment, from which a
// scheduled backup counts its days. A check refused because another run
// held the backup folder keeps nothing: false then. Throws FileError.
bool keepVerifyReport(const SettingsFiles& files, const backup::VerifyReport& report, std::string_view account,
                      std::chrono::system_clock::time_point ended);

}  // namespace salvenda::frontend
