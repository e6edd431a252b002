#include "frontend/runrecorder.h"

#include "frontend/backupsummary.h"
#include "frontend/mirrorcopytexts.h"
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
        return failureLine(outcome.failure.value_or(backup::RunFailure {})) + "\n";
    default:
        return {};
    }
}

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

std::string runNotice(const backup::RunOutcome& outcome)
{
    if (outcome.end == backup::RunEnd::Failed)
        return "La ejecución se detuvo por un error inesperado.";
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
