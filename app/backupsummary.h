#pragma once
// The account of a backup run in Spanish: what was packed, what failed and
// why, and which files were left out. Shown at the end of a run and kept in
// a report file in the program folder, so that an unattended run can be read
// later.

#include "backup/backuprun.h"

#include <QDateTime>
#include <QString>

namespace BackupSummary {

// The name of the report file in the program folder.
inline QString reportFileName() { return QStringLiteral("informe-respaldo.txt"); }

// One line: how many folders were packed, how many failed.
QString headline(const salvenda::backup::RunReport& report);

// The whole account, one folder after another, ready for a file or a box.
QString fullText(const salvenda::backup::RunReport& report, const QString& backupFolder, const QDateTime& when);

// Why the backup folder cannot take archives; empty when it can.
QString backupFolderMessage(const salvenda::backup::RunReport& report, const QString& backupFolder);

// Why a backup or a copy did not start: another run holds the backup
// folder's lock. `holder` is what that run wrote down about itself (may be
// empty); `lockFile` is the lock file's path.
QString runInProgressMessage(const std::string& holder, const std::string& lockFile);

// What went wrong with one folder; empty when it was packed cleanly.
QString failureText(const salvenda::backup::EntryReport& entry);

// Why the archive of a folder took a name of its own; empty when it did not.
QString renameText(const salvenda::backup::EntryReport& entry);

// That the run stopped because the backup folder went away; empty when it did not.
QString lostFolderMessage(const salvenda::backup::RunReport& report, const QString& backupFolder);

}  // namespace BackupSummary
