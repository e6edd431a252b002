#include "frontend/backupsummary.h"

#include "frontend/settingsfiles.h"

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

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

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
    return error ? error.message() : words;
}

std::string issueText(const ZipIssue& issue)
{
    const std::string reason = aside(why(issue.error, issue.reason));
    switch (issue.kind) {
    case ZipIssueKind::Unreadable:
        return "no se pudo leer; quedó fuera del archivo" + reason;
    case ZipIssueKind::Vanished:
        return "desapareció durante el respaldo; quedó fuera" + reason;
    case ZipIssueKind::Changed:
        return "cambió mientras se leía; se guardó tal como se leyó" + reason;
    case ZipIssueKind::SpecialFile:
        return "es un archivo especial (tubería, socket o dispositivo); quedó fuera" + reason;
    case ZipIssueKind::FolderUnreadable:
        return "no se pudo leer la carpeta; se guardó vacía" + reason;
    case ZipIssueKind::LeftOut:
        return "es la carpeta de respaldo o una carpeta espejo; quedó fuera para no empaquetar los respaldos dentro "
               "de otro respaldo";
    }
    return reason;
}

// What the reading back of a new archive found, and where.
std::string checkFaultText(const ArchiveFault& fault)
{
    std::string text;
    switch (fault.kind) {
    case ArchiveFaultKind::Unreadable:
        text = "no se pudo leer de nuevo" + aside(why(fault.error));
        break;
    case ArchiveFaultKind::CentralDirectory:
        text = "el directorio central o el registro final están dañados";
        break;
    case ArchiveFaultKind::Placement:
        text = "los datos no están donde indica el directorio central";
        break;
    case ArchiveFaultKind::LocalHeader:
        text = "falta la cabecera local donde apunta el directorio central";
        break;
    case ArchiveFaultKind::HeaderMismatch: {
        static const char* const fields[] = {"",
                                             "el nombre",
                                             "los indicadores",
                                             "el método de compresión",
                                             "el CRC",
                                             "el tamaño comprimido",
                                             "el tamaño original"};
        text = "la cabecera local y el directorio central no coinciden en "
               + std::string(fields[static_cast<int>(fault.field)]);
        break;
    }
    case ArchiveFaultKind::Method:
        text = "el método de compresión es desconocido";
        break;
    case ArchiveFaultKind::Data:
        text = "los datos comprimidos están dañados";
        break;
    case ArchiveFaultKind::Size:
        text = "los datos no tienen el tamaño que indican las cabeceras";
        break;
    case ArchiveFaultKind::Crc:
        text = "el CRC de los datos no coincide con el de las cabeceras";
        break;
    }
    return fault.entry.empty() ? text : "la entrada " + quoted(fault.entry) + ": " + text;
}

std::string sizeText(double megas) { return textoGigas(megas).value_or(textoMegas(megas)); }

// A NUL would end the line for most readers; it is shown as a sign (U+2400).
std::string visibleNul(const std::string& text)
{
    std::string shown;
    for (const char c : text)
        shown += c == '\0' ? std::string("\xE2\x90\x80") : std::string(1, c);
    return shown;
}

std::string folderListLine(int line)
{
    return "la línea " + std::to_string(line) + " de " + std::string(SettingsFiles::kFolderList);
}

}  // namespace

std::string failureText(const EntryReport& entry)
{
    const std::string kept = entry.hadPrevious ? "; se conserva el archivo anterior" : "";
    const int line = entry.index + 1;
    switch (entry.failure) {
    case EntryFailure::None:
        return entry.cancelled ? "cancelado" + kept : std::string();
    case EntryFailure::EmptyEntry:
        return "la entrada de la lista está vacía y no indica ninguna carpeta";
    case EntryFailure::NulInEntry:
        return folderListLine(line)
               + " contiene un carácter nulo y no indica ninguna carpeta (¿se guardó la lista con otra codificación?)";
    case EntryFailure::RelativeEntry:
        return folderListLine(line) + " no es una ruta completa (debe empezar por " + fullPathStart()
               + "); no se respalda porque indicaría otra carpeta según desde dónde se inicie el programa";
    case EntryFailure::Listing:
        return "no se pudo recorrer la carpeta: " + entry.failureReason;
    case EntryFailure::DriveFolder:
        return "no se pudo crear la subcarpeta " + quoted(entry.failurePath) + ": "
               + why(entry.failureError, entry.failureReason);
    case EntryFailure::NameTaken:
        return "no se escribió el archivo: tanto " + entry.plainArchive + " como " + entry.archive
               + " contienen respaldos de otras carpetas o archivos ajenos, y ninguno se reemplaza";
    case EntryFailure::Packing:
        if (entry.checkFault)
            return "el archivo nuevo no pasó la comprobación y se descartó (" + quoted(entry.failurePath) + ": "
                   + checkFaultText(*entry.checkFault) + ")" + kept;
        return "no se pudo escribir el archivo (" + quoted(entry.failurePath) + ": "
               + why(entry.failureError, entry.failureReason) + ")" + kept;
    }
    return {};
}

std::string renameText(const EntryReport& entry)
{
    switch (entry.renameReason) {
    case RenameReason::None:
        return {};
    case RenameReason::OtherFolder:
        return "aviso: " + entry.plainArchive + " es el respaldo de otra carpeta (" + entry.otherFolder
               + ") y no se reemplaza; esta carpeta se guarda como " + entry.archive;
    case RenameReason::NotOurs:
        return "aviso: " + entry.plainArchive
               + " no es un respaldo de esta carpeta (lo hizo otro programa o está dañado) y no se reemplaza; esta "
                 "carpeta se guarda como "
               + entry.archive;
    }
    return {};
}

std::string lostFolderMessage(const RunReport& report, const std::string& backupFolder)
{
    if (!report.backupFolderLost)
        return {};
    return "El respaldo se detuvo: la carpeta de respaldo " + quoted(backupFolder)
           + " ya no es la carpeta que era al comenzar" + aside(why(report.backupFolderError))
           + "; ¿se desconectó la unidad o se desmontó la carpeta? No se escribió nada más. Carpetas sin respaldar: "
           + std::to_string(report.notStarted);
}

std::string runInProgressMessage(const std::string& holder, const std::string& lockFile)
{
    const std::string who = holder.empty() ? "bloqueo " + lockFile : holder + "; bloqueo " + lockFile;
    return "Ya hay un respaldo o una copia en curso (" + who + ")";
}

std::string backupFolderMessage(const RunReport& report, const std::string& backupFolder)
{
    const std::string reason = aside(why(report.backupFolderError));
    switch (report.backupFolderProblem) {
    case BackupFolderProblem::None:
        return {};
    case BackupFolderProblem::NotGiven:
        return "No se hizo el respaldo: falta indicar la carpeta donde se va a hacer el respaldo";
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
    if (report.backupFolderProblem != BackupFolderProblem::None)
        return "No se empaquetó ninguna carpeta.";
    std::string text = "Carpetas empaquetadas: " + std::to_string(report.packedCount()) + " de "
                       + std::to_string(report.entries.size());
    if (report.unchangedCount() > 0)
        text += " (sin cambios: " + std::to_string(report.unchangedCount()) + ")";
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
    platform::localCalendarTime(std::chrono::system_clock::to_time_t(when), local);
    char text[96];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", local.day, local.month, local.year, local.hour,
                  local.minute, local.second);
    return text;
}

std::string fullText(const RunReport& report, const std::string& backupFolder,
                     std::chrono::system_clock::time_point when)
{
    std::string text;
    const auto line = [&text](const std::string& line) { text += line + "\n"; };
    line("Respaldo del " + dateText(when));
    line("Carpeta de respaldo: " + backupFolder);
    const std::string folderProblem = backupFolderMessage(report, backupFolder);
    if (!folderProblem.empty())
        line(folderProblem + ".");
    line(headline(report));
    if (report.backupFolderLost)
        line(lostFolderMessage(report, backupFolder));
    for (const EntryReport& entry : report.entries) {
        line("");
        const std::string folder = entry.folder.empty() ? "(entrada vacía)" : visibleNul(entry.folder);
        if (entry.packed()) {
            line("BIEN   " + folder + (entry.unchanged ? " (sin cambios)" : ""));
            line("       archivo: " + entry.archive + " (" + std::to_string(entry.files) + " archivos, "
                 + sizeText(entry.megas) + ")");
        } else if (entry.cancelled) {
            line("CANCELADA   " + folder + ": " + failureText(entry));
        } else {
            line("ERROR  " + folder + ": " + failureText(entry));
        }
        if (entry.renamed)
            line("       " + renameText(entry));
        for (const ZipIssue& issue : entry.issues) {
            const std::string kind = issue.kind == ZipIssueKind::LeftOut ? "nota" : "aviso";
            line("       " + kind + ": " + issue.path + ": " + issueText(issue));
        }
    }
    return text;
}

}  // namespace salvenda::frontend::backupsummary
