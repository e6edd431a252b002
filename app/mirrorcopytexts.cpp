/*
 * Puts the results of a mirror copy into Spanish text, without keeping any state. summary() is the
 * top level: it picks a brief success line, a single sentence for a busy backup folder, or a
 * section for each mirror assembled from mirrorName(), refusal() and failure(). Those last two
 * return fragments without a closing full stop, because the summary sets them into lines of its
 * own. size() and duration() stand apart and format single figures.
 */
#include "mirrorcopytexts.h"

#include "backupsummary.h"

#include "platform/systemerror.h"

#include <QFile>
#include <QLocale>
#include <QStringList>

#include <algorithm>

using namespace salvenda::backup;
using salvenda::platform::CopyStep;

namespace MirrorCopyTexts {

namespace {

// The system's own words for an error.
QString reason(const salvenda::platform::SystemError& error) { return QString::fromStdString(error.message()); }

QString quoted(const QString& text) { return u'«' + text + u'»'; }

// There is no default label, so a compiler that checks enum switches can point out a step added
// later. CopyStep::None and values outside the list get the general wording at the end.
QString stepText(CopyStep step)
{
    switch (step) {
    case CopyStep::OpenSource:
        return QStringLiteral("no se pudo abrir el archivo de respaldo");
    case CopyStep::CreateTemp:
        return QStringLiteral("no se pudo crear el archivo en la carpeta espejo");
    case CopyStep::Transfer:
        return QStringLiteral("falló la copia del contenido");
    case CopyStep::Finish:
        return QStringLiteral("no se pudo completar la copia");
    case CopyStep::Replace:
        return QStringLiteral("no se pudo reemplazar el archivo de la carpeta espejo");
    case CopyStep::ReadLink:
        return QStringLiteral("no se pudo leer el enlace");
    case CopyStep::CreateLink:
        return QStringLiteral("no se pudo crear el enlace en la carpeta espejo");
    case CopyStep::None:
        break;
    }
    return QStringLiteral("no se pudo copiar");
}

}  // namespace

// The result follows "no se copió: " in the summary, so it begins in lower case and the caller
// adds the full stop. It is empty when nothing was refused. Only texts that concern the backup
// folder quote its path; the mirror's own path is already in the line's heading.
QString refusal(const MirrorCopyResult& result, const QString& backup)
{
    switch (result.refusal) {
    case MirrorRefusal::None:
        return QString();
    case MirrorRefusal::ProtectedSource:
        return QStringLiteral("la carpeta de respaldo %1 contiene «ct.exe» en su nombre y no se copia")
            .arg(quoted(backup));
    case MirrorRefusal::EmptySource:
        return QStringLiteral("no se ha indicado la carpeta de respaldo");
    case MirrorRefusal::RelativeSource:
        return QStringLiteral("la carpeta de respaldo %1 no es una ruta completa").arg(quoted(backup));
    case MirrorRefusal::SourceMissing:
        return QStringLiteral("la carpeta de respaldo %1 no existe").arg(quoted(backup));
    case MirrorRefusal::SourceNotFolder:
        return QStringLiteral("la carpeta de respaldo %1 no es una carpeta").arg(quoted(backup));
    case MirrorRefusal::BadPattern:
        return QStringLiteral("el origen de la copia no es válido");
    case MirrorRefusal::EmptyDestination:
        return QStringLiteral("no se ha indicado la carpeta espejo");
    case MirrorRefusal::RelativeDestination:
        return QStringLiteral("la carpeta espejo no es una ruta completa");
    case MirrorRefusal::DestinationIsSource:
        return QStringLiteral("la carpeta espejo es la misma carpeta de respaldo");
    case MirrorRefusal::DestinationInsideSource:
        return QStringLiteral("la carpeta espejo está dentro de la carpeta de respaldo %1").arg(quoted(backup));
    case MirrorRefusal::DestinationNotFolder:
        return QStringLiteral("la carpeta espejo no es una carpeta sino un archivo");
    case MirrorRefusal::DestinationParentMissing:
        return QStringLiteral("no existe la carpeta que debe contener la carpeta espejo "
                              "(¿unidad desconectada?)");
    case MirrorRefusal::DestinationUnusable:
        // The one refusal here that carries the system's explanation, taken from refusalError.
        return QStringLiteral("no se puede usar la carpeta espejo: %1").arg(reason(result.refusalError));
    case MirrorRefusal::RunInProgress: {
        // This message is worded to stand alone, as summary() also uses it, so its first letter is
        // lowered to fit after the colon. Indexing position 0 requires the message not to be
        // empty.
        QString text = BackupSummary::runInProgressMessage(result.runHolder, result.runLockFile);
        text[0] = text[0].toLower();
        return text;
    }
    }
    return QStringLiteral("la copia no se hizo");
}

// Builds "path: what failed (system's reason)", for example "«fotos.zip»: falló la copia del
// contenido (…)".
QString failure(const CopyFailure& failure)
{
    QString what;
    switch (failure.kind) {
    case FailureKind::ListFolder:
        what = QStringLiteral("no se pudo leer la carpeta");
        break;
    case FailureKind::CreateFolder:
        what = QStringLiteral("no se pudo crear la carpeta en la carpeta espejo");
        break;
    // Files and links go through steps of their own, so the step gives a more exact wording than
    // the kind could.
    case FailureKind::CopyFile:
    case FailureKind::CopyLink:
        what = stepText(failure.step);
        break;
    case FailureKind::FolderInTheWay:
        what = QStringLiteral("en la carpeta espejo hay una carpeta con ese nombre");
        break;
    case FailureKind::SourceInTheWay:
        what = QStringLiteral("en la carpeta espejo le corresponde la propia carpeta de respaldo");
        break;
    case FailureKind::Unsupported:
        what = QStringLiteral("no es un archivo, una carpeta ni un enlace");
        break;
    case FailureKind::RemoveLeftover:
        what = QStringLiteral("no se pudo borrar el archivo temporal de una copia anterior");
        break;
    case FailureKind::FolderTime:
        what = QStringLiteral("no se pudo poner la fecha a la carpeta");
        break;
    case FailureKind::SyncFolder:
        what = QStringLiteral("no se pudo asegurar la carpeta en el disco");
        break;
    }
    // An empty path stands for the backup folder itself. Other paths are decoded with
    // QFile::decodeName, which applies the encoding Qt uses for file names.
    const QString path = failure.path.empty() ? QStringLiteral("(la carpeta de respaldo)")
                                              : quoted(QFile::decodeName(failure.path.c_str()));
    QString text = path + QStringLiteral(": ") + what;
    const QString why = reason(failure.error);
    // These three kinds describe something found in the folders, not a failed system call, so a
    // system reason beside them would mislead. For the others the parentheses are dropped when the
    // reason is empty.
    if (failure.kind != FailureKind::FolderInTheWay && failure.kind != FailureKind::SourceInTheWay
        && failure.kind != FailureKind::Unsupported && !why.isEmpty())
        text += QStringLiteral(" (") + why + u')';
    return text;
}

// Units are powers of 1024, with the decimal comma of Spain. Kilobytes are rounded up, so a single
// byte shows as "1 KB" and only zero shows as "0 KB"; 1025 bytes show as "2 KB". From 1 MB one
// decimal is kept and from 1 GB two: 39321600 bytes are "37,5 MB" and 1610612736 are "1,50 GB".
QString size(std::uint64_t bytes)
{
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    const double value = static_cast<double>(bytes);
    if (bytes < (std::uint64_t(1) << 20))
        return QStringLiteral("%1 KB").arg(spanish.toString(static_cast<qulonglong>((bytes + 1023) / 1024)));
    if (bytes < (std::uint64_t(1) << 30))
        return QStringLiteral("%1 MB").arg(spanish.toString(value / 1048576.0, 'f', 1));
    return QStringLiteral("%1 GB").arg(spanish.toString(value / 1073741824.0, 'f', 2));
}

// Shows the two largest units at most, with the smaller padded to two digits so the text does not
// jump in width: 200 gives "3 min 20 s" and 185 gives "3 min 05 s". From an hour on the seconds
// are dropped, not rounded: 3959 gives "1 h 05 min".
QString duration(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60, 2, 10, QChar(u'0'));
}

QString mirrorName(int index, const QString& mirror)
{
    // The index counts from 0 and the shown number from 1. The path is filled in last, so a "%1"
    // inside a folder name is not taken for a placeholder by a later arg().
    return QStringLiteral("Copia %1 %2")
        .arg(index + 1)
        .arg(mirror.isEmpty() ? QStringLiteral("(sin carpeta)") : quoted(mirror));
}

// One outcome that is not ok() is enough for false; an empty list gives true.
bool allCopied(const std::vector<MirrorOutcome>& outcomes)
{
    for (const MirrorOutcome& outcome : outcomes) {
        if (!outcome.result.ok())
            return false;
    }
    return true;
}

// The cases are tested from the shortest answer to the longest, and the first that fits returns.
// The section for each mirror is reached only when some outcome is not ok() and none was refused
// because of another run.
QString summary(const std::vector<MirrorOutcome>& outcomes, const QString& backup, int failuresPerMirror)
{
    if (allCopied(outcomes)) {
        // The sums run over all mirrors, and links count as files: three files copied into two
        // mirrors are reported as 6.
        std::uint64_t copied = 0, unchanged = 0;
        for (const MirrorOutcome& outcome : outcomes) {
            copied += outcome.result.filesCopied + outcome.result.linksCopied;
            unchanged += outcome.result.filesUnchanged;
        }
        return QStringLiteral("Copia terminada sin errores en las %1 carpetas espejo (%2 archivos copiados, "
                              "%3 ya estaban al día).")
            .arg(outcomes.size())
            .arg(copied)
            .arg(unchanged);
    }
    // Another run held the backup folder: the job refused every mirror
    // alike, and one sentence tells it.
    const auto busy = std::find_if(outcomes.begin(), outcomes.end(), [](const MirrorOutcome& outcome) {
        return outcome.result.refusal == MirrorRefusal::RunInProgress;
    });
    if (busy != outcomes.end()) {
        // The first such outcome speaks for all, since its holder and lock file describe the same
        // backup folder.
        return BackupSummary::runInProgressMessage(busy->result.runHolder, busy->result.runLockFile)
               + QStringLiteral(". No se copió nada en las carpetas espejo.");
    }
    QStringList lines;
    lines << QStringLiteral("La copia no se completó.");
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const MirrorOutcome& outcome = outcomes[i];
        const MirrorCopyResult& result = outcome.result;
        const QString mirror = QFile::decodeName(outcome.destination.c_str());
        // The number comes from the position in the list, so the outcomes must stay in the order
        // of the mirrors.
        const QString name = mirrorName(static_cast<int>(i), mirror);
        lines << QString();
        // The order of these tests decides the heading. A refusal is named before the mirror can
        // be taken for one not started, and a cancelled mirror is called cancelled even when it
        // also has failures.
        if (result.refusal != MirrorRefusal::None) {
            lines << name + QStringLiteral(": no se copió: ") + refusal(result, backup) + u'.';
        } else if (!outcome.started) {
            lines << name + QStringLiteral(": no se hizo, la copia se canceló antes.");
        } else if (result.cancelled) {
            lines << name
                         + QStringLiteral(": cancelada. Cada archivo de la carpeta espejo quedó entero, "
                                          "el anterior o el nuevo.");
        } else if (result.failures.empty()) {
            lines << name + QStringLiteral(": copiada sin errores.");
        } else {
            lines << name + QStringLiteral(": %1 elementos no se pudieron copiar:").arg(result.failures.size());
        }
        // A negative limit lists everything. With 20 failures and a limit of 12, twelve lines are
        // followed by "… y 8 más."; with a limit of 0 only the count appears. The list is added
        // whatever the heading was, so the failures of a cancelled mirror show too.
        const std::size_t shown = failuresPerMirror < 0
                                      ? result.failures.size()
                                      : std::min(result.failures.size(), std::size_t(failuresPerMirror));
        for (std::size_t f = 0; f < shown; ++f)
            lines << QStringLiteral("    ") + failure(result.failures[f]);
        if (shown < result.failures.size())
            lines << QStringLiteral("    … y %1 más.").arg(result.failures.size() - shown);
    }
    return lines.join(u'\n');
}

}  // namespace MirrorCopyTexts
