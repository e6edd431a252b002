#pragma once
// Where the window keeps the account of a run: the report file and the notice
// for the next start, in the program folder, worded in Spanish. Called from
// the run's own thread: it holds copies of what it needs.

#include "backup/runjob.h"

#include <QString>

class WindowRunRecorder final : public salvenda::backup::RunRecorder {
public:
    // `settingsFolder`: the program folder; `backupFolder`: the backup
    // folder's text as the run took it.
    WindowRunRecorder(QString settingsFolder, QString backupFolder);

    std::string saveReport(const salvenda::backup::RunSettings& settings,
                           const salvenda::backup::RunOutcome& outcome) override;
    std::string saveNotice(const salvenda::backup::RunSettings& settings,
                           const salvenda::backup::RunOutcome& outcome) override;

    // The name of the notice file in the program folder.
    static QString noticeFileName() { return QStringLiteral("aviso-respaldo.txt"); }

private:
    QString path(const QString& fileName) const;

    QString m_settingsFolder;
    QString m_backupFolder;
};
