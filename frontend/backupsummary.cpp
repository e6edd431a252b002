/*
 * Turns the report of a backup run into the Spanish texts the user reads. fullText puts the whole
 * together: date, backup folder, any problem with that folder, the headline, and then a block for
 * each entry built from the failure, version, rename and Windows-name texts. The functions keep no
 * state and only read the report. Most return an empty string or list when there is nothing to
 * tell, and fullText relies on that to leave lines out. Names and paths from the report go through
 * shown or quoted before they enter a text.
 */
#include "frontend/backupsummary.h"

#include "frontend/settingsfiles.h"
#include "frontend/shownname.h"
#include "frontend/writertexts.h"

#include "backup/sizetext.h"
#include "platform/localtime.h"
#include "platform/programfolder.h"

#include <cstdio>
#include <ctime>

using namespace salvenda::backup;

namespace salvenda::frontend::backupsummary {

namespace {

// " (reason)", or nothing when the system gave no words.
std::string aside(const std::string& reason) { return reason.empty() ? std::string() : " (" + reason + ")"; }

// A name as the user sees it (frontend/shownname.h).
std::string shown(const std::string& name) { return shownName(name); }

std::string quoted(const std::string& text) { return "\"" + shown(text) + "\""; }

// How a full path starts, in words.
std::string fullPathStart()
{
#ifdef _WIN32
    return "una unidad, como C:\\, o por \\\\";
#else
    return "/";
#endif
}

// Why something failed: the system's own words when it said anything, else
// the engine's.
std::string why(const platform::SystemError& error, const std::string& words = {})
{
    // With no error set and no words given the result is empty, which aside then turns into no
    // brackets at all.
    return error ? error.message() : words;
}

// Uses gigabytes when textoGigas gives a text, and megabytes when it gives none.
std::string sizeText(double megas) { return textoGigas(megas).value_or(textoMegas(megas)); }

std::string folderListLine(int line)
{
    return "la línea " + std::to_string(line) + " de " + std::string(SettingsFiles::kFolderList);
}

// What went wrong with a version, in words.
std::string versionFaultText(const VersionFault& fault)
{
    // System and Unreadable prefer the system's message and differ only in the words used when
    // there is none. The other kinds have fixed words, so an error stored with them is not shown.
    std::string words;
    switch (fault.kind) {
    case VersionFaultKind::System:
        words = fault.error ? fault.error.message() : "el sistema no lo permitió";
        break;
    case VersionFaultKind::Unreadable:
        words = fault.error ? fault.error.message() : "no se pudo leer (¿está dañado?)";
        break;
    case VersionFaultKind::CheckFailed:
        words = "la versión escrita no pasó la comprobación";
        break;
    case VersionFaultKind::Cancelled:
        words = "cancelado";
        break;
    }
    return quoted(fault.path) + ": " + words;
}

std::string filesText(std::uint64_t count, const char* one, const char* many)
{
    // Only 1 takes the singular; 0 takes the plural, as Spanish does: "0 archivos", "1 archivo",
    // "2 archivos".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// The words for one entry's failure, without a final full stop. An entry with no failure gives an
// empty string unless it was cancelled, so the caller must look at packed() and cancelled to know
// which text it is getting.
std::string failureText(const EntryReport& entry)
{
    // Added only to the failures that can come once packing or replacing has begun, where the user
    // may wonder about the archive already there. It carries its own "; " so that it can be
    // appended as it is.
    const std::string kept = entry.hadPrevious ? "; se conserva el archivo anterior" : "";
    // index counts from 0 and the user's list from 1: index 0 is "la línea 1".
    const int line = entry.index + 1;
    switch (entry.failure) {
    case EntryFailure::None:
        return entry.cancelled ? "cancelado" + kept : std::string();
    case EntryFailure::EmptyEntry:
        return "la entrada de la lista está vacía y no indica ninguna carpeta";
    // The entry is named by its line in the list and not by its text, which holds a null
    // character. RelativeEntry also points at the line, since that is where the user has to
    // correct it.
    case EntryFailure::NulInEntry:
        return folderListLine(line)
               + " contiene un carácter nulo y no indica ninguna carpeta (¿se guardó la lista con otra codificación?)";
    case EntryFailure::RelativeEntry:
        return folderListLine(line) + " no es una ruta completa (debe empezar por " + fullPathStart()
               + "); no se respalda porque indicaría otra carpeta según desde dónde se inicie el programa";
    case EntryFailure::InBackupFolder:
        return "es la carpeta de respaldo " + quoted(entry.failurePath)
               + " o está dentro de ella; no se respalda, para no empaquetar los respaldos dentro de otro respaldo";
    case EntryFailure::InMirror:
        return "es la carpeta espejo " + quoted(entry.failurePath)
               + " o está dentro de ella; no se respalda, para no empaquetar los respaldos dentro de otro respaldo";
    case EntryFailure::Listing:
        return "no se pudo recorrer la carpeta: " + entry.failureReason;
    case EntryFailure::DriveFolder:
        return "no se pudo crear la subcarpeta " + quoted(entry.failurePath) + ": "
               + why(entry.failureError, entry.failureReason);
    case EntryFailure::NameTaken:
        return "no se escribió el archivo: tanto " + shown(entry.plainArchive) + " como " + shown(entry.archive)
               + " contienen respaldos de otras carpetas o archivos ajenos, y ninguno se reemplaza";
    case EntryFailure::Packing:
        // A failed check of the new archive is told apart from a failed write: when checkFault is
        // set it gives the reason, and packingCause and failureError are not consulted.
        if (entry.checkFault)
            return "el archivo nuevo no pasó la comprobación y se descartó (" + quoted(entry.failurePath) + ": "
                   + writertexts::checkFault(*entry.checkFault) + ")" + kept;
        return "no se pudo escribir el archivo (" + quoted(entry.failurePath) + ": "
               + writertexts::failure(entry.packingCause, entry.failureError, entry.failureReason) + ")" + kept;
    case EntryFailure::VersionNotKept:
        return "no se pudo guardar la versión anterior ("
               + (entry.versionFault ? versionFaultText(*entry.versionFault) : quoted(entry.failurePath))
               + "); no se reemplazó el archivo" + kept;
    case EntryFailure::BackupFolderLost:
        return "la carpeta de respaldo " + quoted(entry.failurePath)
               + " dejó de ser la misma mientras se empaquetaba (¿se desconectó la unidad?); no se escribió el "
                 "archivo"
               + kept;
    }
    return {};
}

// Goes right after the folder on its line, hence the leading space: with one changed file it reads
// " (1 archivo cambiado; versión anterior guardada)". Empty when the run kept no version.
std::string versionNote(const EntryReport& entry)
{
    if (!entry.version)
        return {};
    return " (" + filesText(entry.version->changed, "archivo cambiado", "archivos cambiados")
           + "; versión anterior guardada)";
}

// One text for each condition that holds, in a fixed order, and the conditions are independent: an
// entry can give none or all four. Each text starts with its own "aviso: " or "nota: ", so
// fullText adds only the indent.
std::vector<std::string> versionWarnings(const EntryReport& entry)
{
    std::vector<std::string> out;
    if (entry.copyFaults > 0)
        out.push_back("aviso: " + filesText(entry.copyFaults, "archivo", "archivos")
                      + " del archivo anterior no pasaron la comprobación; se empaquetaron de nuevo desde la carpeta");
    // damaged belongs to the version, so it can only be read once version is known to be there.
    if (entry.version && entry.version->damaged > 0)
        out.push_back("aviso: " + filesText(entry.version->damaged, "archivo", "archivos")
                      + " del archivo anterior estaban dañados y no pasaron a la versión; su contenido de esa fecha "
                        "se perdió");
    if (entry.versionsPruned > 0)
        out.push_back("nota: versiones antiguas eliminadas según la regla de conservación: "
                      + std::to_string(entry.versionsPruned));
    if (entry.pruneFault)
        out.push_back("aviso: no se pudieron eliminar las versiones antiguas (" + versionFaultText(*entry.pruneFault)
                      + "); se conservan todas");
    return out;
}

// Tells why the archive did not get its plain name. Both names appear: plainArchive is the one
// that was taken and left alone, archive the one used for this folder.
std::string renameText(const EntryReport& entry)
{
    switch (entry.renameReason) {
    case RenameReason::None:
        return {};
    case RenameReason::OtherFolder:
        return "aviso: " + shown(entry.plainArchive) + " es el respaldo de otra carpeta (" + shown(entry.otherFolder)
               + ") y no se reemplaza; esta carpeta se guarda como " + shown(entry.archive);
    case RenameReason::NotOurs:
        return "aviso: " + shown(entry.plainArchive)
               + " no es un respaldo de esta carpeta (lo hizo otro programa o está dañado) y no se reemplaza; esta "
                 "carpeta se guarda como "
               + shown(entry.archive);
    }
    return {};
}

std::string windowsNamesText(const EntryReport& entry)
{
    const WindowsUnfitNames& names = entry.windowsNames;
    if (names.count == 0)
        return {};
    // count is the total, while first holds only the names to be listed. The singular or plural
    // follows the total.
    std::string text =
        std::to_string(names.count)
        + (names.count == 1 ? " nombre que Windows no puede abrir: " : " nombres que Windows no puede abrir: ");
    for (std::size_t i = 0; i < names.first.size(); ++i) {
        text += (i > 0 ? ", " : "") + quoted(names.first[i].name) + " (";
        switch (names.first[i].fault) {
        case WindowsNameFault::None:
            break;
        case WindowsNameFault::ReservedCharacter:
            text += "lleva un carácter que Windows no admite";
            break;
        case WindowsNameFault::ControlCharacter:
            text += "lleva un carácter de control";
            break;
        case WindowsNameFault::TrailingDotOrSpace:
            text += "termina en punto o en espacio";
            break;
        case WindowsNameFault::DeviceName:
            text += "es el nombre de un dispositivo de Windows";
            break;
        case WindowsNameFault::CaseTwin:
            text += "solo se distingue de otro nombre de su carpeta por las mayúsculas";
            break;
        }
        text += ")";
    }
    // Shows that the list was cut: with count 12 and 10 names in first, the text starts with "12
    // nombres" and ends in ", …".
    if (names.count > names.first.size())
        text += ", …";
    return text;
}

std::string lostFolderMessage(const RunReport& report, const std::string& backupFolder)
{
    if (!report.backupFolderLost)
        return {};
    // The system's reason goes in only when backupFolderError is set; otherwise the sentence runs
    // on without brackets. notStarted comes last, as the number of folders the run never reached.
    return "El respaldo se detuvo: la carpeta de respaldo " + quoted(backupFolder)
           + " ya no es la carpeta que era al comenzar" + aside(why(report.backupFolderError))
           + "; ¿se desconectó la unidad o se desmontó la carpeta? No se escribió nada más. Carpetas sin respaldar: "
           + std::to_string(report.notStarted);
}

std::string runInProgressMessage(const std::string& holder, const std::string& lockFile)
{
    // The holder may be unknown, and then the lock file alone identifies the other run.
    const std::string who =
        holder.empty() ? "bloqueo " + shown(lockFile) : shown(holder) + "; bloqueo " + shown(lockFile);
    return "Ya hay un respaldo o una copia en curso (" + who + ")";
}

// Says why the run could not use its backup folder, without a final full stop, which fullText
// adds. Only Missing and NotWritable add the system's reason, as the other cases are explained by
// their own words.
std::string backupFolderMessage(const RunReport& report, const std::string& backupFolder)
{
    const std::string reason = aside(why(report.backupFolderError));
    switch (report.backupFolderProblem) {
    case BackupFolderProblem::None:
        return {};
    case BackupFolderProblem::NotGiven:
        return "No se hizo el respaldo: falta indicar la carpeta donde se va a hacer el respaldo";
    // Names the settings file and not the folder's text, because that text holds the control
    // character.
    case BackupFolderProblem::ControlCharacter:
        return "No se hizo el respaldo: la carpeta de respaldo de " + std::string(SettingsFiles::kBackupFolder)
               + " contiene un carácter de control (un carácter nulo o un salto de línea, por ejemplo) y no indica "
                 "ninguna carpeta (¿se guardó el archivo con otra codificación?)";
    case BackupFolderProblem::Relative:
        return "No se hizo el respaldo: la carpeta de respaldo " + quoted(backupFolder)
               + " no es una ruta completa (debe empezar por " + fullPathStart()
               + "); indicaría otra carpeta según desde dónde se inicie el programa";
    case BackupFolderProblem::Missing:
        return "No se hizo el respaldo: la carpeta de respaldo " + quoted(backupFolder) + " no existe" + reason;
    case BackupFolderProblem::NotWritable:
        return "No se hizo el respaldo: no se puede escribir en la carpeta de respaldo " + quoted(backupFolder)
               + reason;
    case BackupFolderProblem::Busy:
        return runInProgressMessage(report.lockHolder, report.lockFile);
    }
    return {};
}

std::string headline(const RunReport& report)
{
    // With an unusable backup folder there are no counts worth giving, so the sentence stands
    // alone; backupFolderMessage has the reason.
    if (report.backupFolderProblem != BackupFolderProblem::None)
        return "No se empaquetó ninguna carpeta.";
    // Each further part is added only when its count is above zero or its flag is set. With 3
    // packed of 4, 1 unchanged and 1 failed: "Carpetas empaquetadas: 3 de 4 (sin cambios: 1). Con
    // errores: 1."
    std::string text = "Carpetas empaquetadas: " + std::to_string(report.packedCount()) + " de "
                       + std::to_string(report.entries.size());
    if (report.unchangedCount() > 0)
        text += " (sin cambios: " + std::to_string(report.unchangedCount()) + ")";
    // The full stop waits until here so that the unchanged count falls inside the first sentence.
    // The parts below are sentences of their own and start with a space.
    text += ".";
    if (report.failedCount() > 0)
        text += " Con errores: " + std::to_string(report.failedCount()) + ".";
    if (report.issueCount() > 0)
        text += " Archivos con avisos: " + std::to_string(report.issueCount()) + ".";
    if (report.cancelled)
        text += " El respaldo se canceló.";
    if (report.backupFolderLost)
        text += " El respaldo se detuvo: la carpeta de respaldo dejó de estar disponible.";
    return text;
}

std::string dateText(std::chrono::system_clock::time_point when)
{
    platform::CalendarTime local;
    // The time is shown in the computer's local zone, day first: "05/03/2024 02:30:00".
    platform::localCalendarTime(std::chrono::system_clock::to_time_t(when), local);
    char text[96];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", local.day, local.month, local.year, local.hour,
                  local.minute, local.second);
    return text;
}

// The complete report as plain text, each line ended by "\n". `when` is given by the caller, so
// the clock is not read here and the same arguments give the same date line.
std::string fullText(const RunReport& report, const std::string& backupFolder,
                     std::chrono::system_clock::time_point when)
{
    std::string text;
    const auto line = [&text](const std::string& line) { text += line + "\n"; };
    line("Respaldo del " + dateText(when));
    line("Carpeta de respaldo: " + shown(backupFolder));
    // Comes before the headline, so that the reason is read before "No se empaquetó ninguna
    // carpeta.".
    const std::string folderProblem = backupFolderMessage(report, backupFolder);
    if (!folderProblem.empty())
        line(folderProblem + ".");
    line(headline(report));
    if (report.backupFolderLost)
        line(lostFolderMessage(report, backupFolder));
    for (const EntryReport& entry : report.entries) {
        line("");
        const std::string folder = entry.folder.empty() ? "(entrada vacía)" : shown(entry.folder);
        // The order of the tests decides the label: a packed entry is "BIEN" whatever else is set,
        // a cancelled one "CANCELADA", and only the rest are "ERROR". failureText is therefore
        // called just for entries that were not packed.
        if (entry.packed()) {
            line("BIEN   " + folder + (entry.unchanged ? " (sin cambios)" : "") + versionNote(entry));
            line("       archivo: " + shown(entry.archive) + " (" + std::to_string(entry.files) + " archivos, "
                 + sizeText(entry.megas) + ")");
            // The path of the kept version is a line of its own; versionNote above gives only the
            // number of changed files.
            if (entry.version)
                line("       versión anterior: " + shown(entry.version->path));
        } else if (entry.cancelled) {
            line("CANCELADA   " + folder + ": " + failureText(entry));
        } else {
            line("ERROR  " + folder + ": " + failureText(entry));
        }
        if (entry.renamed)
            line("       " + renameText(entry));
        // Names unfit for Windows are told only for packed entries, where there is an archive to
        // open. For the others the text is not even built.
        if (const std::string windows = entry.packed() ? windowsNamesText(entry) : std::string(); !windows.empty())
            line("       nota: " + windows);
        // Not tied to packed(): a failed or cancelled entry also lists its warnings and issues,
        // under its own error line.
        for (const std::string& note : versionWarnings(entry))
            line("       " + note);
        for (const ZipIssue& issue : entry.issues) {
            // A file left out is a "nota"; any other kind of issue is an "aviso".
            const std::string kind = issue.kind == ZipIssueKind::LeftOut ? "nota" : "aviso";
            line("       " + kind + ": " + shown(issue.path) + ": " + writertexts::issue(issue));
        }
    }
    return text;
}

}  // namespace salvenda::frontend::backupsummary
