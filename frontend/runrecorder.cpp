#include "frontend/runrecorder.h"

#include "frontend/backupsummary.h"
#include "frontend/mirrorcopytexts.h"
#include "frontend/sequenceaccount.h"

namespace salvenda::frontend {

std::string runAccount(const backup::RunSettings& settings, const backup::RunOutcome& outcome,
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

std::string runNotice(const backup::RunOutcome& outcome)
{
    if (outcome.backup && outcome.mirrors)
        return sequenceNotice(*outcome.backup, *outcome.mirrors);
    if (outcome.backup)
        return backupsummary::headline(*outcome.backup);
    if (outcome.mirrors && !mirrorcopytexts::allCopied(*outcome.mirrors))
        return "La copia en las carpetas espejo no se completó.";
    return {};
}

SettingsRunRecorder::SettingsRunRecorder(SettingsFiles files)
    : m_files(std::move(files))
{ }

std::string SettingsRunRecorder::saveReport(const backup::RunSettings& settings, const backup::RunOutcome& outcome)
{
    try {
        m_files.writeReport(runAccount(settings, outcome, std::chrono::system_clock::now()));
    } catch (const FileError& error) {
        return error.what();
    }
    return {};
}

std::string SettingsRunRecorder::saveNotice(const backup::RunSettings&, const backup::RunOutcome& outcome)
{
    try {
        m_files.writeNotice(runNotice(outcome));
    } catch (const FileError& error) {
        return error.what();
    }
    return {};
}

}  // namespace salvenda::frontend
