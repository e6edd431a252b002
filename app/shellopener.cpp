#include "shellopener.h"

#include "platform/shellopen.h"

#include <QDebug>

namespace ShellOpener {

bool open(const QString& target, const QString& workingFolder, QString* error)
{
    const salvenda::platform::ShellOpenResult result =
        salvenda::platform::shellOpen(target.toStdString(), workingFolder.toStdString());
    if (result.started)
        return true;
    const QString reason = QString::fromStdString(result.error);
    qWarning().noquote() << "salvenda: no se pudo abrir" << target << "-" << reason;
    if (error)
        *error = reason;
    return false;
}

}  // namespace ShellOpener
