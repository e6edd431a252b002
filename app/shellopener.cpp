#include "shellopener.h"

#include "pathtext.h"

#include "platform/shellopen.h"

#include <QDebug>

namespace ShellOpener {

bool open(const QString& target, const QString& workingFolder, QString* error)
{
    const salvenda::platform::ShellOpenResult result =
        salvenda::platform::shellOpen(toUtf8Path(target), toUtf8Path(workingFolder));
    if (result.started)
        return true;
    const QString reason = fromUtf8Text(result.error);
    qWarning().noquote() << "salvenda: no se pudo abrir" << target << "-" << reason;
    if (error)
        *error = reason;
    return false;
}

}  // namespace ShellOpener
