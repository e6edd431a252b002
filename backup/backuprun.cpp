#include "backup/backuprun.h"

#include "backup/archivename.h"
#include "backup/patherror.h"
#include "platform/systemerror.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

namespace salvenda::backup {

int RunReport::packedCount() const
{
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const EntryReport& e) { return e.packed(); }));
}

int RunReport::failedCount() const
{
    return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                          [](const EntryReport& e) { return e.failure != EntryFailure::None; }));
}

int RunReport::issueCount() const
{
    int count = 0;
    for (const EntryReport& e : entries)
        count += static_cast<int>(std::count_if(e.issues.begin(), e.issues.end(),
                                                [](const ZipIssue& issue) { return issue.kind != ZipIssueKind::LeftOut; }));
    return count;
}

std::string distinctArchivePath(const std::string& archive, const std::string& entry)
{
    // FNV-1a over the entry's bytes: short, and fixed for a given path.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : entry) {
        hash ^= c;
        hash *= 16777619u;
    }
    char tag[16];
    std::snprintf(tag, sizeof tag, "~%08x", hash);
    const std::string suffix = ".zip";
    const bool hasSuffix = archive.size() >= suffix.size() && archive.compare(archive.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::string stem = hasSuffix ? archive.substr(0, archive.size() - suffix.size()) : archive;
    return stem + tag + suffix;
}

namespace {

// Windows file names do not tell letter case apart; this system's do.
std::string nameKey(const std::string& archive, bool windowsForm)
{
    std::string key = archive;
    if (windowsForm)
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

EntryReport packOne(const BackupEntry& entry, const std::string& backupFolder, const BackupEvents& events,
                    const std::atomic<bool>& cancel, const Packer& packer, std::set<std::string>& taken)
{
    EntryReport report;
    report.index = entry.index;
    report.folder = entry.folder;

    if (entry.folder.empty()) {
        // A blank line of the folder list names no folder; it is not the root.
        report.failure = EntryFailure::EmptyEntry;
        return report;
    }

    const MeasuredListing listing = measureAndList(
        entry.folder,
        [&](FileBatch&& batch) {
            if (events.files)
                events.files(std::move(batch));
        },
        &cancel);
    report.megas = listing.megas;
    report.files = listing.files;
    if (events.measured)
        events.measured(listing.megas);
    if (listing.cancelled || cancel.load()) {
        report.cancelled = true;
        return report;
    }
    if (listing.listingError) {
        report.failure = EntryFailure::Listing;
        report.failurePath = entry.folder;
        report.failureReason = listing.listingError->what();
        return report;
    }

    const ArchiveName name = deriveArchiveName(entry.folder, backupFolder);
    const bool windowsForm = isWindowsPath(entry.folder);
    report.archive = name.archive;
    if (!taken.insert(nameKey(report.archive, windowsForm)).second) {
        report.archive = distinctArchivePath(name.archive, entry.folder);
        report.renamed = true;
        taken.insert(nameKey(report.archive, windowsForm));
    }

    try {
        ensureDriveFolder(name);
    } catch (const PathError& error) {
        report.failure = EntryFailure::DriveFolder;
        report.failurePath = error.path();
        report.failureReason = error.code() != 0 ? platform::systemMessage(error.code()) : std::string(error.what());
        return report;
    }

    ZipCallbacks callbacks;
    callbacks.progress = events.packing;
    const ZipResult result = packer(entry.folder, report.archive, callbacks, cancel);
    report.issues = result.issues;
    report.archiveSize = result.archiveSize;
    if (result.cancelled) {
        report.cancelled = true;
    } else if (result.failure) {
        report.failure = EntryFailure::Packing;
        report.failurePath = result.failure->path;
        report.failureReason = result.failure->reason;
    }
    return report;
}

}  // namespace

BackupFolderProblem checkBackupFolder(const std::string& backupFolder, std::string* reason)
{
    if (backupFolder.empty())
        return BackupFolderProblem::NotGiven;
    struct stat info {};
    const int found = ::stat(backupFolder.c_str(), &info) == 0 ? 0 : errno;
    if (found != 0 || !S_ISDIR(info.st_mode)) {
        if (reason)
            *reason = platform::systemMessage(found != 0 ? found : ENOTDIR);
        return BackupFolderProblem::Missing;
    }
    if (::access(backupFolder.c_str(), W_OK | X_OK) != 0) {
        if (reason)
            *reason = platform::systemMessage(errno);
        return BackupFolderProblem::NotWritable;
    }
    return BackupFolderProblem::None;
}

RunReport runBackup(const std::vector<BackupEntry>& entries, int listSize, const std::string& backupFolder,
                    const BackupEvents& events, const std::atomic<bool>& cancel, Packer packer,
                    const std::vector<std::string>& leaveOut)
{
    if (!packer) {
        ZipOptions options;
        options.leaveOutFolders.push_back(backupFolder);
        for (const std::string& folder : leaveOut) {
            if (!folder.empty())
                options.leaveOutFolders.push_back(folder);
        }
        packer = [options](const std::string& source, const std::string& archive, const ZipCallbacks& callbacks,
                           const std::atomic<bool>& stop) { return packFolder(source, archive, options, callbacks, stop); };
    }
    RunReport run;
    run.listSize = listSize;
    if (entries.empty())
        return run;
    run.backupFolderProblem = checkBackupFolder(backupFolder, &run.backupFolderReason);
    if (run.backupFolderProblem != BackupFolderProblem::None)
        return run;
    std::set<std::string> taken;
    for (const BackupEntry& entry : entries) {
        if (cancel.load()) {
            run.cancelled = true;
            break;
        }
        if (events.entryStarted)
            events.entryStarted(entry);
        EntryReport report = packOne(entry, backupFolder, events, cancel, packer, taken);
        if (events.entryFinished)
            events.entryFinished(report);
        const bool stopped = report.cancelled;
        run.entries.push_back(std::move(report));
        if (stopped) {
            run.cancelled = true;
            break;
        }
    }
    return run;
}

}  // namespace salvenda::backup
