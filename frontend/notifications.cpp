/*
 * Decides whether the end of a run calls for a desktop notification, and words it without showing
 * it. runNotification tries silence, a missing backup folder, problems and success, in that order;
 * problemWords fills the title and failureLines the body. Two records in the settings folder
 * support the caller: the moment of the last good backup, from which backupLate judges, and the
 * last day each kind of notice was given, which notifiedToday reads and noteNotified replaces.
 */
#include "frontend/notifications.h"

#include "frontend/backupsummary.h"
#include "frontend/mirrorcopytexts.h"
#include "frontend/runrecorder.h"
#include "frontend/shownname.h"
#include "platform/localtime.h"

#include <cstdio>

namespace salvenda::frontend {

namespace {

using backup::RunEnd;
using backup::RunKind;

// How many failures the body names before it counts the rest.
constexpr int kFailuresShown = 3;

std::string counted(int count, const std::string& one, const std::string& many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Why the run did not go well, in a few words; empty when it went well.
std::string problemWords(const backup::RunSettings& settings, const backup::RunOutcome& outcome)
{
    // Only the first case that applies reaches the title, so the order ranks them: an unexpected
    // stop, the backup folder, folders not packed, the mirrors, a refused power-off, and then
    // files with warnings. Moving a case changes which problem the user reads.
    if (outcome.end == RunEnd::Failed)
        return "la ejecución se detuvo por un error inesperado";
    if (outcome.backup) {
        const backup::RunReport& report = *outcome.backup;
        if (report.backupFolderLost)
            return "la carpeta de respaldo dejó de estar disponible";
        if (report.backupFolderProblem != backup::BackupFolderProblem::None)
            return "no se pudo usar la carpeta de respaldo " + shownName(settings.backupFolder);
        if (report.failedCount() > 0)
            return counted(report.failedCount(), "carpeta no se empaquetó", "carpetas no se empaquetaron");
    }
    if (outcome.mirrors && !mirrorcopytexts::allCopied(*outcome.mirrors))
        return "la copia en las carpetas espejo no se completó";
    if (outcome.end == RunEnd::PowerOffRefused)
        return "el sistema no aceptó apagar la computadora";
    if (outcome.backup && outcome.backup->issueCount() > 0)
        return counted(outcome.backup->issueCount(), "archivo con avisos", "archivos con avisos");
    // Catches a run marked as having problems that no case above names; without it runNotification
    // would take the empty text for success.
    if (outcome.problems)
        return "hubo problemas";
    return {};
}

// The first failures, one a line, and how many more.
std::string failureLines(const backup::RunSettings& settings, const backup::RunOutcome& outcome)
{
    std::vector<std::string> lines;
    // The body has no use for the prefix that failureLine puts first. It is cut by length, seven
    // characters, so this line has to change together with that prefix.
    if (outcome.failure)
        lines.push_back(failureLine(*outcome.failure).substr(std::string("ERROR  ").size()));
    if (outcome.backup) {
        for (const backup::EntryReport& entry : outcome.backup->entries) {
            if (entry.failure != backup::EntryFailure::None)
                lines.push_back(shownName(entry.folder) + ": " + backupsummary::failureText(entry));
        }
    }
    if (outcome.mirrors) {
        for (std::size_t i = 0; i < outcome.mirrors->size(); ++i) {
            const backup::MirrorOutcome& mirror = (*outcome.mirrors)[i];
            // A refusal belongs to the whole mirror and so carries its name, while the failures
            // added next name their own entry.
            if (mirror.result.refusal != backup::MirrorRefusal::None)
                lines.push_back(mirrorcopytexts::mirrorName(static_cast<int>(i), mirror.destination) + ": "
                                + mirrorcopytexts::refusal(mirror.result, settings.backupFolder));
            for (const backup::CopyFailure& failure : mirror.result.failures)
                lines.push_back(mirrorcopytexts::failure(failure, mirror.destination));
        }
    }
    std::string text;
    // All lines are gathered first so that the rest can be counted: 5 of them give three lines and
    // "2 problemas más", 4 give "1 problema más".
    for (std::size_t i = 0; i < lines.size() && i < kFailuresShown; ++i)
        text += (text.empty() ? "" : "\n") + lines[i];
    if (lines.size() > kFailuresShown)
        text += "\n" + counted(static_cast<int>(lines.size() - kFailuresShown), "problema más", "problemas más");
    return text;
}

std::string runName(RunKind kind) { return kind == RunKind::Copy ? "Copia" : "Respaldo"; }

std::string dayText(SystemTime when)
{
    // The day is the local one, not the UTC day, so that "today" changes at the user's midnight.
    // notifiedToday and noteNotified must both use this form, as they compare it as text.
    platform::CalendarTime local;
    platform::localCalendarTime(std::chrono::system_clock::to_time_t(when), local);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.year, local.month, local.day);
    return text;
}

// A line without '=' gives an empty key, so noteNotified keeps it as belonging to another.
std::string keyOf(const std::string& line)
{
    const auto equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(0, equals);
}

}  // namespace

// When there was a backup, its own report decides and the mirrors are not looked at. A run that
// only copies counts when every mirror was refused for the missing source; a single other outcome,
// or an empty list, makes it false.
bool backupFolderMissing(const backup::RunOutcome& outcome)
{
    if (outcome.backup)
        return outcome.backup->backupFolderProblem == backup::BackupFolderProblem::Missing;
    if (outcome.kind == RunKind::Copy && outcome.mirrors && !outcome.mirrors->empty()) {
        for (const backup::MirrorOutcome& mirror : *outcome.mirrors) {
            if (mirror.result.refusal != backup::MirrorRefusal::SourceMissing)
                return false;
        }
        return true;
    }
    return false;
}

// The body promises silence for the rest of the day, but nothing is recorded here: the caller has
// to keep that promise with notifiedToday and noteNotified.
platform::Notification diskMissingNotification(const std::string& backupFolder)
{
    platform::Notification notification;
    notification.summary = "Conecte el disco de respaldo: " + shownName(backupFolder);
    notification.body = "La carpeta de respaldo no está, así que el respaldo no se hizo. Hoy no se avisará más.";
    return notification;
}

RunNotification runNotification(const backup::RunSettings& settings, const backup::RunOutcome& outcome,
                                const NotifyOptions& options, const std::string& reportFile)
{
    RunNotification result;
    // The result returned here keeps its default kind and an empty notification. A cancelled run
    // stays silent even if some folder had failed before.
    if (!options.on || outcome.refusedBusy() || outcome.end == RunEnd::Cancelled
        || outcome.end == RunEnd::PowerOffCancelled)
        return result;
    // Must come before the problems: problemWords would also report a missing folder, as one that
    // could not be used.
    if (backupFolderMissing(outcome)) {
        result.kind = RunNotification::Kind::DiskMissing;
        result.notification = diskMissingNotification(settings.backupFolder);
        return result;
    }
    const std::string report = reportFile.empty() ? std::string() : "El informe está en " + reportFile + ".";
    const std::string problems = problemWords(settings, outcome);
    if (!problems.empty()) {
        result.kind = RunNotification::Kind::Problems;
        result.notification.summary = runName(outcome.kind) + " con problemas: " + problems;
        result.notification.body = failureLines(settings, outcome);
        if (!report.empty())
            result.notification.body += (result.notification.body.empty() ? "" : "\n") + report;
        result.notification.urgency = platform::Notification::Urgency::Critical;
        result.notification.actionLabel = "Ver informe";
        return result;
    }
    // The option silences only good news; problems and a missing disk have been handled above
    // whatever it says.
    if (!options.whenWell)
        return result;
    result.kind = RunNotification::Kind::Well;
    if (outcome.backup) {
        const int packed = outcome.backup->packedCount();
        result.notification.summary =
            "Respaldo terminado: " + counted(packed, "carpeta respaldada", "carpetas respaldadas");
        result.notification.body = backupsummary::headline(*outcome.backup);
    } else {
        result.notification.summary = "Copia terminada en las carpetas espejo";
    }
    if (!report.empty())
        result.notification.body += (result.notification.body.empty() ? "" : "\n") + report;
    return result;
}

// Judges the backup alone: failed mirrors, files with warnings and a power-off that was refused or
// cancelled do not spoil it. Folders that were never started do, even when none failed.
bool backupEndedWell(const backup::RunOutcome& outcome)
{
    if (!outcome.backup || outcome.end == RunEnd::Failed || outcome.end == RunEnd::Cancelled)
        return false;
    const backup::RunReport& report = *outcome.backup;
    return !report.cancelled && !report.backupFolderLost
           && report.backupFolderProblem == backup::BackupFolderProblem::None && report.failedCount() == 0
           && report.notStarted == 0;
}

std::optional<SystemTime> lastGoodBackup(const SettingsFiles& files)
{
    return readMoment(files, SettingsFiles::kLastGoodBackup);
}

void noteGoodBackup(const SettingsFiles& files, SystemTime when)
{
    writeMoment(files, SettingsFiles::kLastGoodBackup, when);
}

// With no good backup recorded it is never late, unlike checkDue, and there is no half day of
// tolerance: with `days` 3 it is late from exactly 72 hours on.
bool backupLate(std::optional<SystemTime> lastGood, int days, SystemTime now)
{
    return lastGood && days > 0 && now - *lastGood >= std::chrono::days(days);
}

platform::Notification lateNotification(SystemTime lastGood, int days)
{
    platform::Notification notification;
    notification.summary = "Ningún respaldo terminó bien en los últimos " + counted(days, "día", "días");
    notification.body = "El último respaldo que terminó bien es del " + backupsummary::dateText(lastGood) + ".";
    return notification;
}

bool notifiedToday(const SettingsFiles& files, std::string_view key, SystemTime now)
{
    const std::string file = files.readPath(SettingsFiles::kNotifiedDays);
    if (!isRegularFile(file))
        return false;
    TextEncoding encoding = TextEncoding::Unset;
    const std::string wanted = std::string(key) + "=" + dayText(now);
    for (const std::string& line : loadLines(file, encoding)) {
        // Key and day are compared as one text, so a line from an earlier day does not match and
        // needs no clearing.
        if (line == wanted)
            return true;
    }
    return false;
}

// Writes the whole file anew: the lines of other keys are kept in their order, and the old ones of
// `key` give way to a single line with today's date at the end. The old content has to be read
// before writeBytes replaces it.
void noteNotified(const SettingsFiles& files, std::string_view key, SystemTime now)
{
    std::vector<std::string> lines;
    TextEncoding encoding = TextEncoding::Unset;
    const std::string file = files.readPath(SettingsFiles::kNotifiedDays);
    if (isRegularFile(file)) {
        for (std::string& line : loadLines(file, encoding)) {
            if (!line.empty() && keyOf(line) != key)
                lines.push_back(std::move(line));
        }
    }
    lines.push_back(std::string(key) + "=" + dayText(now));
    files.makeFolder();
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    writeBytes(files.path(SettingsFiles::kNotifiedDays), text);
}

// Gives a line for the record when the notification could not be shown, with the detail after the
// reason if there is one; empty when nothing failed.
std::string notShownLine(const platform::NotifyResult& result)
{
    std::string why;
    switch (result.failure) {
    case platform::NotifyResult::Failure::None:
        return {};
    case platform::NotifyResult::Failure::NoBus:
        why = "no hay sesión de escritorio";
        break;
    case platform::NotifyResult::Failure::NoDaemon:
        why = "el escritorio no tiene servicio de avisos";
        break;
    case platform::NotifyResult::Failure::Refused:
        why = "el servicio de avisos lo rechazó";
        break;
    }
    return "No se pudo mostrar el aviso en el escritorio (" + why + (result.detail.empty() ? "" : ": " + result.detail)
           + "); el informe queda como registro.";
}

}  // namespace salvenda::frontend
