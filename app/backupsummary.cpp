#include "backupsummary.h"

#include "backup/sizetext.h"

using namespace salvenda::backup;

namespace BackupSummary {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QString issueText(const ZipIssue& issue)
{
    const QString reason = issue.reason.empty() ? QString() : QStringLiteral(" (%1)").arg(q(issue.reason));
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

QString sizeText(double megas)
{
    return QString::fromStdString(textoGigas(megas).value_or(textoMegas(megas)));
}

}  // namespace

QString failureText(const EntryReport& entry)
{
    switch (entry.failure) {
    case EntryFailure::None:
        return entry.cancelled ? QStringLiteral("cancelado; se conserva el archivo anterior") : QString();
    case EntryFailure::EmptyEntry:
        return QStringLiteral("la entrada de la lista está vacía y no indica ninguna carpeta");
    case EntryFailure::Listing:
        return QStringLiteral("no se pudo recorrer la carpeta: %1").arg(q(entry.failureReason));
    case EntryFailure::DriveFolder:
        return QStringLiteral("no se pudo crear la subcarpeta \"%1\": %2").arg(q(entry.failurePath), q(entry.failureReason));
    case EntryFailure::Packing:
        return QStringLiteral("no se pudo escribir el archivo (\"%1\": %2); se conserva el archivo anterior")
            .arg(q(entry.failurePath), q(entry.failureReason));
    }
    return {};
}

QString runInProgressMessage(const std::string& holder, const std::string& lockFile)
{
    const QString who = holder.empty() ? QStringLiteral("bloqueo %1").arg(q(lockFile))
                                       : QStringLiteral("%1; bloqueo %2").arg(q(holder), q(lockFile));
    return QStringLiteral("Ya hay un respaldo o una copia en curso (%1)").arg(who);
}

QString backupFolderMessage(const RunReport& report, const QString& backupFolder)
{
    const QString reason = report.backupFolderReason.empty() ? QString() : QStringLiteral(" (%1)").arg(q(report.backupFolderReason));
    switch (report.backupFolderProblem) {
    case BackupFolderProblem::None:
        return {};
    case BackupFolderProblem::NotGiven:
        return QStringLiteral("No se hizo el respaldo: falta indicar la carpeta donde se va a hacer el respaldo");
    case BackupFolderProblem::Missing:
        return QStringLiteral("No se hizo el respaldo: la carpeta de respaldo \"%1\" no existe%2").arg(backupFolder, reason);
    case BackupFolderProblem::NotWritable:
        return QStringLiteral("No se hizo el respaldo: no se puede escribir en la carpeta de respaldo \"%1\"%2")
            .arg(backupFolder, reason);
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
    for (const EntryReport& entry : report.entries) {
        lines << QString();
        const QString folder = entry.folder.empty() ? QStringLiteral("(entrada vacía)") : q(entry.folder);
        if (entry.packed()) {
            lines << QStringLiteral("BIEN   %1").arg(folder);
            lines << QStringLiteral("       archivo: %1 (%2 archivos, %3)").arg(q(entry.archive)).arg(entry.files).arg(sizeText(entry.megas));
        } else if (entry.cancelled) {
            lines << QStringLiteral("CANCELADA   %1: %2").arg(folder, failureText(entry));
        } else {
            lines << QStringLiteral("ERROR  %1: %2").arg(folder, failureText(entry));
        }
        if (entry.renamed)
            lines << QStringLiteral("       aviso: otra carpeta de esta lista da el mismo nombre de archivo; esta se guarda como %1")
                         .arg(q(entry.archive));
        for (const ZipIssue& issue : entry.issues) {
            const QString kind = issue.kind == ZipIssueKind::LeftOut ? QStringLiteral("nota") : QStringLiteral("aviso");
            lines << QStringLiteral("       %1: %2: %3").arg(kind, q(issue.path), issueText(issue));
        }
    }
    return lines.join(u'\n') + u'\n';
}

}  // namespace BackupSummary
