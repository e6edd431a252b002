#pragma once
// What a run tells the desktop (platform/notify.h), and its words in
// Spanish: the window and the console program decide alike.
// - A run that did not go well: its summary in one line ("Respaldo con
//   problemas: 2 carpetas no se empaquetaron") and its first failures,
//   critical, so that it stays on screen. A run stopped by the user, or
//   refused because another run works in the backup folder, tells nothing
//   (the user did it, or the other run tells its own).
// - A run that went well: only when the options say so (avisos_si_bien).
// - A backup disk that is not there: one calm notice, "Conecte el disco de
//   respaldo: …", at most once a day (the day is kept in
//   SettingsFiles::kNotifiedDays, "avisos-dados.txt", one "clave=AAAA-MM-DD"
//   line for each once-a-day notice).
// - A late backup: when no backup has ended well for avisos_atraso_dias
//   days (SettingsFiles::kLastGoodBackup, "ultimo-respaldo.txt", holds the
//   last good backup's moment, one line as ultima-verificacion.txt's), at
//   most once a day. With no good backup recorded yet nothing is late.

#include "backup/runjob.h"
#include "frontend/lastcheck.h"
#include "frontend/optionsfile.h"
#include "frontend/settingsfiles.h"
#include "platform/notify.h"

#include <optional>
#include <string>
#include <string_view>

namespace salvenda::frontend {

struct RunNotification {
    enum class Kind {
        None,  // nothing to tell
        Problems,  // the run did not go well
        Well,  // the run went well, and the options ask to hear it
        DiskMissing,  // the backup folder is not there: once a day
    };
    Kind kind = Kind::None;
    platform::Notification notification;
};

// What the end of a run tells the desktop. `reportFile` is where its account
// is kept (named in the body); empty: not named.
RunNotification runNotification(const backup::RunSettings& settings, const backup::RunOutcome& outcome,
                                const NotifyOptions& options, const std::string& reportFile = {});

// Whether the run found no folder where the backup folder should be (a disk
// not plugged in).
bool backupFolderMissing(const backup::RunOutcome& outcome);
// The calm notice of a missing backup folder.
platform::Notification diskMissingNotification(const std::string& backupFolder);

// Whether the backup step of the run ended well: every chosen folder packed
// or kept, in a backup folder that stayed usable.
bool backupEndedWell(const backup::RunOutcome& outcome);
// The moment the last good backup ended; nothing when none is recorded.
std::optional<SystemTime> lastGoodBackup(const SettingsFiles& files);
// Records `when` as that moment. Throws FileError.
void noteGoodBackup(const SettingsFiles& files, SystemTime when);

// Whether the backup is late at `now`: a good backup is recorded, `days` is
// not 0, and that backup is at least `days` days old.
bool backupLate(std::optional<SystemTime> lastGood, int days, SystemTime now);
platform::Notification lateNotification(SystemTime lastGood, int days);

// The once-a-day notices, by their key in the file.
inline constexpr std::string_view kDiskNoticeKey = "disco";
inline constexpr std::string_view kLateNoticeKey = "atraso";
// Whether the notice `key` was shown on the local day of `now`.
bool notifiedToday(const SettingsFiles& files, std::string_view key, SystemTime now);
// Records that it was. Throws FileError.
void noteNotified(const SettingsFiles& files, std::string_view key, SystemTime now);

// The line the console program prints when a notification could not be
// shown, with the system's reason.
std::string notShownLine(const platform::NotifyResult& result);

}  // namespace salvenda::frontend
