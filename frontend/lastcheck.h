#pragma once
// When the copies were last checked whole (backup/verify.h), kept in the
// settings folder (SettingsFiles::kLastCheck, "ultima-verificacion.txt") as
// one line, the moment in UTC: "2026-12-16T22:48:11Z". A scheduled backup
// reads it to tell whether a check is due (verificar_dias in the options
// file, optionsfile.h).

#include "backup/verify.h"
#include "frontend/settingsfiles.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace salvenda::frontend {

using SystemTime = std::chrono::system_clock::time_point;

// Whether a check counts as the last one: it ran to its end and read at
// least one place. A cancelled check, or one that found nothing to read,
// leaves the previous date as it is.
bool countsAsCheck(const backup::VerifyReport& report);

// The moment of the last check the file records; nothing when there is no
// file or it says no moment.
std::optional<SystemTime> lastCheck(const SettingsFiles& files);
// Records `when` as the moment of the last check. Throws FileError.
void noteCheck(const SettingsFiles& files, SystemTime when);

// A moment kept as one line (checkLine's) in the settings file `name`: the
// last check's, the last good backup's (notifications.h). Nothing when
// there is no file or it says no moment; writing throws FileError.
std::optional<SystemTime> readMoment(const SettingsFiles& files, std::string_view name);
void writeMoment(const SettingsFiles& files, std::string_view name, SystemTime when);

// The line the file holds for `when`, and the moment a line gives.
std::string checkLine(SystemTime when);
std::optional<SystemTime> parseCheckLine(const std::string& line);

// Whether a check is due at `now`: never with `days` 0; always with no
// check recorded, or with one recorded more than a day ahead of `now` (the
// clock was wrong then, or is now); else when the last one is `days` days
// old, give or take half a day, so that a daily schedule, whose checks end
// at slightly different hours, checks every `days` days and not every
// `days` + 1.
bool checkDue(std::optional<SystemTime> last, int days, SystemTime now);

}  // namespace salvenda::frontend
