#pragma once
// The account of a backup run in Spanish: what was packed, what failed and
// why, and which files were left out. Shown at the end of a run and kept in
// the report file of the program folder, so that an unattended run can be
// read later. Every text is UTF-8; paths are shown as the engine gives them.

#include "backup/backuprun.h"

#include <chrono>
#include <string>
#include <vector>

namespace salvenda::frontend::backupsummary {

// One line: how many folders were packed (those kept unchanged among them),
// how many failed.
std::string headline(const backup::RunReport& report);

// The whole account, one folder after another, ready for a file or a box;
// it starts with the date and time `when`, in local time.
std::string fullText(const backup::RunReport& report, const std::string& backupFolder,
                     std::chrono::system_clock::time_point when);

// "dd/MM/yyyy HH:mm:ss" in local time.
std::string dateText(std::chrono::system_clock::time_point when);

// Why the backup folder cannot take archives; empty when it can.
std::string backupFolderMessage(const backup::RunReport& report, const std::string& backupFolder);

// Why a backup or a copy did not start: another run holds the backup
// folder's lock. `holder` is what that run wrote down about itself (may be
// empty); `lockFile` is the lock file's path.
std::string runInProgressMessage(const std::string& holder, const std::string& lockFile);

// What went wrong with one folder; empty when it was packed cleanly.
std::string failureText(const backup::EntryReport& entry);

// " (3 archivos cambiados; versión anterior guardada)" for a folder whose
// run kept a version of what it replaced; empty otherwise.
std::string versionNote(const backup::EntryReport& entry);

// What the account adds about a folder's earlier archive and its versions:
// entries that failed their check, versions pruned, a pruning that stopped.
std::vector<std::string> versionWarnings(const backup::EntryReport& entry);

// Why the archive of a folder took a name of its own; empty when it did not.
std::string renameText(const backup::EntryReport& entry);

// The names of a folder's archive that Windows cannot hold, with the first
// few and why; empty when there are none.
std::string windowsNamesText(const backup::EntryReport& entry);

// That the run stopped because the backup folder went away; empty when it did not.
std::string lostFolderMessage(const backup::RunReport& report, const std::string& backupFolder);

}  // namespace salvenda::frontend::backupsummary
