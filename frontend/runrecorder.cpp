/*
 * Words a run's outcome for two files and saves them: the report, which holds the accounts of the
 * steps and how the run ended, and the notice, a headline with a few lines on what went wrong.
 * splitNotice() is the reading side: it cuts a notice at its first line break, so runNotice() must
 * keep the headline alone on the first line. The wording functions keep no state; the recorder
 * holds just the SettingsFiles it writes through. A FileError from a save is returned as text, and
 * an empty text means that it worked.
 */
#include "frontend/runrecorder.h"

#include "frontend/backupsummary.h"
#include "frontend/mirrorcopytexts.h"
#include "frontend/notifications.h"
#include "frontend/sequenceaccount.h"

namespace salvenda::frontend {

namespace {

// How the run ended, where the accounts of its steps do not tell it.
std::string endLines(const backup::RunOutcome& outcome)
{
    switch (outcome.end) {
    case backup::RunEnd::PowerOffCancelled:
        return "APAGADO CANCELADO: la espera se interrumpió y la computadora queda encendida.\n";
    case backup::RunEnd::Failed:
        // The default RunFailure covers an outcome marked Failed that carries no failure, which
        // would otherwise have nothing to word.
        return failureLine(outcome.failure.value_or(backup::RunFailure {})) + "\n";
    default:
        return {};
    }
}

// The outcome with both steps must be tested first, or the backup's branch would take it and drop
// the copy. A copy alone gets its own dated line, since fullText(), which is given the date in the
// other cases, is not called. With neither step the text is empty, and runAccount() is left with
// the end lines.
std::string stepsAccount(const backup::RunSettings& settings, const backup::RunOutcome& outcome,
                         std::chrono::system_clock::time_point when)
{
    if (outcome.backup && outcome.mirrors)
        return sequenceAccount(*outcome.backup, settings.backupFolder, when, *outcome.mirrors, settings.backupFolder);
    if (outcome.backup)
        return backupsummary::fullText(*outcome.backup, settings.backupFolder, when);
    if (outcome.mirrors)
        return "Copia del " + backupsummary::dateText(when) + "\nCopia en las carpetas espejo:\n"
               + mirrorcopytexts::summary(*outcome.mirrors, settings.backupFolder) + "\n";
    return {};
}

}  // namespace

// Returns the line without a break at its end; endLines() adds it. Both wordings must start with
// "ERROR  ", because runNotice() cuts off that many characters without looking at them.
std::string failureLine(const backup::RunFailure& failure)
{
    const std::string kept =
        " Los archivos de respaldo y las copias que no se llegaron a reemplazar quedan como estaban.";
    if (failure.kind == backup::RunFailure::Kind::OutOfMemory)
        return "ERROR  La ejecución se detuvo: no quedó memoria libre." + kept;
    return "ERROR  La ejecución se detuvo por un error inesperado"
           + (failure.detail.empty() ? std::string() : " (" + failure.detail + ")") + "." + kept;
}

std::string runAccount(const backup::RunSettings& settings, const backup::RunOutcome& outcome,
                       std::chrono::system_clock::time_point when)
{
    return stepsAccount(settings, outcome, when) + endLines(outcome);
}

// Must stay a single line: splitNotice() takes all up to the first break as the headline. The last
// return serves a kind that the switch does not list.
std::string noticeHeadline(backup::RunKind kind)
{
    switch (kind) {
    case backup::RunKind::Backup:
        return "El último trabajo desatendido (respaldo) tuvo problemas.";
    case backup::RunKind::Copy:
        return "El último trabajo desatendido (copia en las carpetas espejo) tuvo problemas.";
    case backup::RunKind::BackupCopy:
        return "El último trabajo desatendido (respaldo y copia) tuvo problemas.";
    case backup::RunKind::BackupCopyPowerOff:
        return "El último trabajo desatendido (respaldo, copia y apagado) tuvo problemas.";
    }
    return "El último trabajo desatendido tuvo problemas.";
}

namespace {

// `words` ending in a full stop.
std::string sentence(std::string words)
{
    // The empty test comes first because back() on an empty string is undefined. "Listo" becomes
    // "Listo." and "Listo." stays as it is.
    if (words.empty() || words.back() != '.')
        words += '.';
    return words;
}

// Why the copy was refused because another run works in the backup folder.
std::string copyRefusedBusy(const std::vector<backup::MirrorOutcome>& mirrors)
{
    // The first mirror refused for a run in progress gives the holder and lock file to name; the
    // later ones are not told. If none has that refusal, the plain sentence remains.
    for (const backup::MirrorOutcome& mirror : mirrors) {
        if (mirror.result.refusal == backup::MirrorRefusal::RunInProgress)
            return "La copia en las carpetas espejo no se hizo. "
                   + sentence(backupsummary::runInProgressMessage(mirror.result.runHolder, mirror.result.runLockFile));
    }
    return "La copia en las carpetas espejo no se hizo.";
}

}  // namespace

std::string runNotice(const backup::RunSettings& settings, const backup::RunOutcome& outcome)
{
    using backup::RunEnd;
    using backup::RunKind;
    std::string text = noticeHeadline(outcome.kind);
    // The break goes before the words, unlike in an account, so the headline stays first and the
    // notice does not end in a break.
    const auto line = [&text](const std::string& words) { text += "\n" + words; };
    // A copy refused as busy is worded by copyRefusedBusy() further down, so the backup's line
    // must not speak of the copy as well.
    const bool busy = outcome.end == RunEnd::CopyRefusedBusy;
    // The "ERROR  " mark belongs to the report's columns; here the line starts at "La ejecución".
    if (outcome.end == RunEnd::Failed)
        line(failureLine(outcome.failure.value_or(backup::RunFailure {})).substr(std::string("ERROR  ").size()));
    if (outcome.backup) {
        // The backup's counts, with the copy's end when it was not refused.
        line(outcome.mirrors && !busy ? sequenceNotice(*outcome.backup, *outcome.mirrors)
                                      : backupsummary::headline(*outcome.backup));
        // At most one folder line is told: the lost folder's message is asked for only when the
        // first one is empty.
        std::string folder = backupsummary::backupFolderMessage(*outcome.backup, settings.backupFolder);
        if (folder.empty())
            folder = backupsummary::lostFolderMessage(*outcome.backup, settings.backupFolder);
        if (!folder.empty())
            line(sentence(folder));
        // A run of kind Backup had no copy to miss, so the line would be wrong for it.
        if (outcome.end == RunEnd::BackupFolderUnusable && outcome.kind != RunKind::Backup)
            line("La copia en las carpetas espejo no se hizo.");
    }
    // The second branch is for a copy without a backup. When there was a backup, sequenceNotice()
    // has already told of an incomplete copy, and telling it here would repeat it.
    if (outcome.mirrors && busy)
        line(copyRefusedBusy(*outcome.mirrors));
    else if (outcome.mirrors && !outcome.backup && !mirrorcopytexts::allCopied(*outcome.mirrors))
        line("La copia en las carpetas espejo no se completó.");
    // This kind promised to power off, so every end but PoweredOff says that the computer stayed
    // on, also when an earlier step ended the run.
    if (outcome.kind == RunKind::BackupCopyPowerOff) {
        if (outcome.end == RunEnd::PowerOffRefused)
            line(sentence("El sistema no aceptó apagar la computadora"
                          + (outcome.powerOffDetail.empty() ? std::string() : ": " + outcome.powerOffDetail)));
        else if (outcome.end != RunEnd::PoweredOff)
            line("La computadora no se apagó.");
    }
    // No break yet means that nothing was added to the headline. Left so, splitNotice() would take
    // that single line as the details and put a headline before it that names no run.
    if (text.find('\n') == std::string::npos)
        line("Los detalles están en el informe.");
    return text;
}

NoticeParts splitNotice(std::string_view notice)
{
    const std::size_t end = notice.find('\n');
    if (end == std::string_view::npos)
        return {"El último trabajo desatendido tuvo problemas.", std::string(notice)};
    std::string_view headline = notice.substr(0, end);
    // The line may end in CR LF, as takeNotice() gives it: "A\r\nB" gives the headline "A" and the
    // text "B". Later breaks are left as they are.
    if (!headline.empty() && headline.back() == '\r')
        headline.remove_suffix(1);
    return {std::string(headline), std::string(notice.substr(end + 1))};
}

SettingsRunRecorder::SettingsRunRecorder(SettingsFiles files)
    : m_files(std::move(files))
{ }

std::string SettingsRunRecorder::saveReport(const backup::RunSettings& settings, const backup::RunOutcome& outcome)
{
    // Taken once, so the date in the report and the one noted for a good backup are the same
    // moment.
    const auto now = std::chrono::system_clock::now();
    try {
        // Written first: if this throws, the date of the last good backup is not moved.
        m_files.writeReport(runAccount(settings, outcome, now));
        // The backup's own account (the copy's follows it): a backup that
        // ended well moves the date a late backup is counted from.
        if (!outcome.mirrors && backupEndedWell(outcome))
            noteGoodBackup(m_files, now);
    } catch (const FileError& error) {
        return error.what();
    }
    return {};
}

std::string SettingsRunRecorder::saveNotice(const backup::RunSettings& settings, const backup::RunOutcome& outcome)
{
    try {
        m_files.writeNotice(runNotice(settings, outcome));
    } catch (const FileError& error) {
        return error.what();
    }
    return {};
}

}  // namespace salvenda::frontend
