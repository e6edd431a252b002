#include "errordisplay.h"

#include "sessionend.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace ErrorDisplay {

QString applicationTitle(const QString& executableFileName)
{
    QString title = executableFileName;
    const qsizetype dot = title.indexOf(u'.');
    if (dot >= 0)
        title.truncate(dot);
    if (title.size() > 1)
        title = title.left(1) + title.mid(1).toLower();
    return title;
}

QString applicationTitle() { return applicationTitle(QFileInfo(QCoreApplication::applicationFilePath()).fileName()); }

QString boxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void show(QWidget* parent, const QString& message)
{
    if (SessionEnd::ending())
        return;
    QMessageBox box(QMessageBox::Critical, applicationTitle(), boxText(message), QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("errorBox"));
    box.exec();
}

}  // namespace ErrorDisplay
