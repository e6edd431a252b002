#include "backupsummary.h"

#include "backup/sizetext.h"
#include "platform/programfolder.h"

using namespace salvenda::backup;

namespace BackupSummary {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Why something failed: the system's own words when it said anything, else
// the engine's.
QString why(const salvenda::platform::SystemError& error, const std::string& words = {})
{
    return q(error ? error.message() : words);
}

QString issueText(const ZipIssue& issue)
{
    const QString told = why(issue.error, issue.reason);
    const QString reason = told.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(told);
    switch (issue.kind) {
    case ZipIssueKind::Unreadable:
        return QStringLiteral("no se pudo leer; quedó fuera del archivo%1").arg(reason);
    case ZipIssueKind::Vanished:
        return QStringLiteral("desapareció durante el respaldo; quedó fuera%1").arg(reason);
    case ZipIssueKind::Changed:
        return QStringLiteral("cambió mientras se leía; se guardó tal como se leyó%1").arg(reason);
    case ZipIssueKind::SpecialFile:
        return QStringLiteral("es un archivo especial (tubería, socket o dispositivo); quedó fuera%1").arg(reason);
    case ZipIssueKind::FolderUnreadable:
        return QStringLiteral("no se pudo leer la carpeta; se guardó vacía%1").arg(reason);
    case ZipIssueKind::LeftOut:
        return QStringLiteral("es la carpeta de respaldo o una carpeta espejo; quedó fuera para no empaquetar los "
                              "respaldos dentro de otro respaldo");
    }
    return reason;
}

QString sizeText(double megas) { return QString::fromStdString(textoGigas(megas).value_or(textoMegas(megas))); }

}  // namespace

QString failureText(const EntryReport& entry)
{
    const QString kept = entry.hadPrevious ? QStringLiteral("; se conserva el archivo anterior") : QString();
    const int line = entry.index + 1;
    switch (entry.failure) {
    case EntryFailure::None:
        return entry.cancelled ? QStringLiteral("cancelado") + kept : QString();
    case EntryFailure::EmptyEntry:
        return QStringLiteral("la entrada de la lista está vacía y no indica ninguna carpeta");
    case EntryFailure::NulInEntry:
        return QStringLiteral("la línea %1 de salvenda.txt contiene un carácter nulo y no indica ninguna carpeta "
                              "(¿se guardó la lista con otra codificación?)")
            .arg(line);
    case EntryFailure::RelativeEntry:
        return QStringLiteral("la línea %1 de salvenda.txt no es una ruta completa (debe empezar por %2); "
                              "no se respalda porque indicaría otra carpeta según desde dónde se inicie el programa")
            .arg(line)
            .arg(QLatin1Char(salvenda::platform::pathSeparator()));
    case EntryFailure::Listing:
        return QStringLiteral("no se pudo recorrer la carpeta: %1").arg(q(entry.failureReason));
    case EntryFailure::DriveFolder:
        return QStringLiteral("no se pudo crear la subcarpeta \"%1\": %2")
            .arg(q(entry.failurePath), why(entry.failureError, entry.failureReason));
    case EntryFailure::NameTaken:
        return QStringLiteral("no se escribió el archivo: tanto %1 como %2 contienen respaldos de otras carpetas o "
                              "archivos ajenos, y ninguno se reemplaza")
            .arg(q(entry.plainArchive), q(entry.archive));
    case EntryFailure::Packing:
        return QStringLiteral("no se pudo escribir el archivo (\"%1\": %2)")
                   .arg(q(entry.failurePath), why(entry.failureError, entry.failureReason))
               + kept;
    }
    return {};
}

QString renameText(const EntryReport& entry)
{
    switch (entry.renameReason) {
    case RenameReason::None:
        return {};
    case RenameReason::OtherFolder:
        return QStringLiteral(
                   "aviso: %1 es el respaldo de otra carpeta (%2) y no se reemplaza; esta carpeta se guarda como %3")
            .arg(q(entry.plainArchive), q(entry.otherFolder), q(entry.archive));
    case RenameReason::NotOurs:
        return QStringLiteral(
                   "aviso: %1 no es un respaldo de esta carpeta (lo hizo otro programa o está dañado) y no se "
                   "reemplaza; esta carpeta se guarda como %2")
            .arg(q(entry.plainArchive), q(entry.archive));
    }
    return {};
}

QString lostFolderMessage(const RunReport& report, const QString& backupFolder)
{
    if (!report.backupFolderLost)
        return {};
    const QString told = why(report.backupFolderError);
    const QString reason = told.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(told);
    return QStringLiteral(
               "El respaldo se detuvo: la carpeta de respaldo \"%1\" ya no es la carpeta que era al comenzar%2; "
               "¿se desconectó la unidad o se desmontó la carpeta? No se escribió nada más. "
               "Carpetas sin respaldar: %3")
        .arg(backupFolder, reason)
        .arg(report.notStarted);
}

QString runInProgressMessage(const std::string& holder, const std::string& lockFile)
{
    const QString who = holder.empty() ? QStringLiteral("bloqueo %1").arg(q(lockFile))
                                       : QStringLiteral("%1; bloqueo %2").arg(q(holder), q(lockFile));
    return QStringLiteral("Ya hay un respaldo o una copia en curso (%1)").arg(who);
}

QString backupFolderMessage(const RunReport& report, const QString& backupFolder)
{
    const QString told = why(report.backupFolderError);
    const QString reason = told.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(told);
    switch (report.backupFolderProblem) {
    case BackupFolderProblem::None:
        return {};
    case BackupFolderProblem::NotGiven:
        return QStringLiteral("No se hizo el respaldo: falta indicar la carpeta donde se va a hacer el respaldo");
    case BackupFolderProblem::Missing:
        return QStringLiteral("No se hizo el respaldo: la carpeta de respaldo \"%1\" no existe%2")
            .arg(backupFolder, reason);
    case BackupFolderProblem::NotWritable:
        return QStringLiteral("No se hizo el respaldo: no se puede escribir en la carpeta de respaldo \"%1\"%2")
            .arg(backupFolder, reason);
    case BackupFolderProblem::Busy:
        return runInProgressMessage(report.lockHolder, report.lockFile);
    }
    return {};
}

QString headline(const RunReport& report)
{
    if (report.backupFolderProblem != BackupFolderProblem::None)
        return QStringLiteral("No se empaquetó ninguna carpeta.");
    const int chosen = static_cast<int>(report.entries.size());
    QString text = QStringLiteral("Carpetas empaquetadas: %1 de %2.").arg(report.packedCount()).arg(chosen);
    if (report.failedCount() > 0)
        text += QStringLiteral(" Con errores: %1.").arg(report.failedCount());
    if (report.issueCount() > 0)
        text += QStringLiteral(" Archivos con avisos: %1.").arg(report.issueCount());
    if (report.cancelled)
        text += QStringLiteral(" El respaldo se canceló.");
    if (report.backupFolderLost)
        text += QStringLiteral(" El respaldo se detuvo: la carpeta de respaldo dejó de estar disponible.");
    return text;
}

QString fullText(const RunReport& report, const QString& backupFolder, const QDateTime& when)
{
    QStringList lines;
    lines << QStringLiteral("Respaldo del %1").arg(when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    lines << QStringLiteral("Carpeta de respaldo: %1").arg(backupFolder);
    const QString folderProblem = backupFolderMessage(report, backupFolder);
    if (!folderProblem.isEmpty())
        lines << folderProblem + u'.';
    lines << headline(report);
    if (report.backupFolderLost)
        lines << lostFolderMessage(report, backupFolder);
    for (const EntryReport& entry : report.entries) {
        lines << QString();
        // A NUL would end the line for most readers; it is shown as a sign.
        const QString folder =
            entry.folder.empty() ? QStringLiteral("(entrada vacía)") : q(entry.folder).replace(QChar(0), QChar(0x2400));
        if (entry.packed()) {
            lines << QStringLiteral("BIEN   %1").arg(folder);
            lines << QStringLiteral("       archivo: %1 (%2 archivos, %3)")
                         .arg(q(entry.archive))
                         .arg(entry.files)
                         .arg(sizeText(entry.megas));
        } else if (entry.cancelled) {
            lines << QStringLiteral("CANCELADA   %1: %2").arg(folder, failureText(entry));
        } else {
            lines << QStringLiteral("ERROR  %1: %2").arg(folder, failureText(entry));
        }
        if (entry.renamed)
            lines << QStringLiteral("       ") + renameText(entry);
        for (const ZipIssue& issue : entry.issues) {
            const QString kind = issue.kind == ZipIssueKind::LeftOut ? QStringLiteral("nota") : QStringLiteral("aviso");
            lines << QStringLiteral("       %1: %2: %3").arg(kind, q(issue.path), issueText(issue));
        }
    }
    return lines.join(u'\n') + u'\n';
}

}  // namespace BackupSummary
