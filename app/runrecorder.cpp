#include "runrecorder.h"

#include "apperror.h"
#include "backupsummary.h"
#include "mirrorcopytexts.h"
#include "textfile.h"

#include "platform/programfolder.h"

#include <QDateTime>

using namespace salvenda::backup;

WindowRunRecorder::WindowRunRecorder(QString settingsFolder, QString backupFolder)
    : m_settingsFolder(std::move(settingsFolder))
    , m_backupFolder(std::move(backupFolder))
{ }

QString WindowRunRecorder::path(const QString& fileName) const
{
    return m_settingsFolder + QLatin1Char(salvenda::platform::pathSeparator()) + fileName;
}

std::string WindowRunRecorder::saveReport(const RunSettings&, const RunOutcome& outcome)
{
    QString account = outcome.backup
                          ? BackupSummary::fullText(*outcome.backup, m_backupFolder, QDateTime::currentDateTime())
                          : QString();
    if (outcome.mirrors)
        account += QStringLiteral("\nCopia en las carpetas espejo:\n")
                   + MirrorCopyTexts::summary(*outcome.mirrors, m_backupFolder) + u'\n';
    try {
        TextFile::writeBytes(path(BackupSummary::reportFileName()), TextFile::encode(account, TextEncoding::Utf8));
    } catch (const AppError& error) {
        return error.message().toStdString();
    }
    return {};
}

std::string WindowRunRecorder::saveNotice(const RunSettings&, const RunOutcome& outcome)
{
    const bool copied = !outcome.mirrors || !hasProblems(*outcome.mirrors);
    QString notice = outcome.backup ? BackupSummary::headline(*outcome.backup) : QString();
    if (!copied)
        notice += QStringLiteral(" La copia en las carpetas espejo no se completó.");
    try {
        TextFile::writeBytes(path(noticeFileName()), TextFile::encode(notice, TextEncoding::Utf8));
    } catch (const AppError& error) {
        return error.message().toStdString();
    }
    return {};
}
