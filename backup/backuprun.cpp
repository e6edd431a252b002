#include "backup/backuprun.h"

#include "backup/archivecheck.h"
#include "backup/archiveindex.h"
#include "backup/archivelabel.h"
#include "backup/archivename.h"
#include "backup/fingerprint.h"
#include "backup/patherror.h"
#include "backup/utf8.h"
#include "platform/fileaccess.h"
#include "platform/programfolder.h"
#include "platform/replacefile.h"
#include "platform/runlock.h"
#include "platform/systemerror.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

namespace salvenda::backup {

int RunReport::packedCount() const
{
    return static_cast<int>(
        std::count_if(entries.begin(), entries.end(), [](const EntryReport& e) { return e.packed(); }));
}

int RunReport::unchangedCount() const
{
    return static_cast<int>(
        std::count_if(entries.begin(), entries.end(), [](const EntryReport& e) { return e.packed() && e.unchanged; }));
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
        count += static_cast<int>(std::count_if(e.issues.begin(), e.issues.end(), [](const ZipIssue& issue) {
            return issue.kind != ZipIssueKind::LeftOut;
        }));
    return count;
}

std::optional<std::string> archiveOfFolder(const std::string& entry, const std::string& backupFolder,
                                           std::uint64_t* contentBytes)
{
    if (entry.empty() || hasControlCharacter(entry) || !platform::isFullPath(entry))
        return std::nullopt;
    const std::string folder = normalFolder(entry);
    const bool windowsForm = isWindowsPath(folder);
    std::string archive = deriveArchiveName(folder, backupFolder).archive;
    ArchiveOwnership owner = whoseArchive(archive, folder, windowsForm);
    if (owner.owner == ArchiveOwner::OtherFolder || owner.owner == ArchiveOwner::Unknown) {
        archive = distinctArchivePath(archive, folder);
        owner = whoseArchive(archive, folder, windowsForm);
    }
    if (owner.owner != ArchiveOwner::ThisFolder)
        return std::nullopt;
    if (contentBytes)
        *contentBytes = owner.contentBytes;
    return archive;
}

std::string plainEntryFolder(const std::string& entry) { return normalFolder(entry); }

namespace {

// The folder an archive holds, and the archive's name: the derived one
// unless another folder's archive lies there.
struct ArchiveChoice {
    std::string archive;
    RenameReason reason = RenameReason::None;
    std::string otherFolder;
    bool previous = false;  // an archive of this folder lies under the chosen name
    std::string fingerprint;  // the fingerprint that archive carries, if any
    std::optional<std::int64_t> packed;  // when that archive was packed, as its label says
    bool taken = false;  // no name could be had
};

ArchiveChoice chooseArchive(const std::string& derived, const std::string& folder, bool windowsForm)
{
    ArchiveChoice choice;
    choice.archive = derived;
    const ArchiveOwnership plain = whoseArchive(derived, folder, windowsForm);
    if (plain.owner == ArchiveOwner::None || plain.owner == ArchiveOwner::ThisFolder) {
        choice.previous = plain.owner == ArchiveOwner::ThisFolder;
        choice.fingerprint = plain.fingerprint;
        choice.packed = plain.packed;
        return choice;
    }
    choice.reason = plain.owner == ArchiveOwner::OtherFolder ? RenameReason::OtherFolder : RenameReason::NotOurs;
    choice.otherFolder = plain.otherFolder;
    choice.archive = distinctArchivePath(derived, folder);
    const ArchiveOwnership own = whoseArchive(choice.archive, folder, windowsForm);
    choice.previous = own.owner == ArchiveOwner::ThisFolder;
    choice.fingerprint = own.fingerprint;
    choice.packed = own.packed;
    choice.taken = own.owner == ArchiveOwner::OtherFolder || own.owner == ArchiveOwner::Unknown;
    return choice;
}

// The run's bytes (RunBytes) as the folders are walked and packed, one
// after another.
class RunTally {
public:
    // `previous`: per folder, the bytes of its previous archive when it has one.
    explicit RunTally(std::vector<std::optional<std::uint64_t>> previous)
        : m_previous(std::move(previous))
    { }

    // The folder under way was walked and holds `bytes`.
    void measured(std::uint64_t bytes)
    {
        m_measuredBytes += bytes;
        ++m_measuredCount;
    }
    void packingStarted()
    {
        m_folderDone = 0;
        m_packingSince = Clock::now();
    }
    RunBytes packing(const ZipProgress& folder)
    {
        m_folderDone = folder.bytesDone;
        RunBytes bytes;
        bytes.done = m_packedBefore + folder.bytesDone;
        bytes.total = bytes.done + (folder.bytesTotal > folder.bytesDone ? folder.bytesTotal - folder.bytesDone : 0);
        for (std::size_t i = m_current + 1; i < m_previous.size(); ++i)
            bytes.total +=
                m_previous[i] ? *m_previous[i] : m_measuredBytes / std::max<std::uint64_t>(m_measuredCount, 1);
        bytes.packingSeconds = m_packingSeconds + secondsSince(m_packingSince);
        return bytes;
    }
    void packingEnded()
    {
        m_packedBefore += m_folderDone;
        m_packingSeconds += secondsSince(m_packingSince);
    }
    // The folder under way is done with (packed, kept or failed); the next
    // one comes.
    void next() { ++m_current; }

private:
    using Clock = std::chrono::steady_clock;
    static double secondsSince(Clock::time_point since)
    {
        return std::chrono::duration<double>(Clock::now() - since).count();
    }

    std::vector<std::optional<std::uint64_t>> m_previous;
    std::size_t m_current = 0;
    std::uint64_t m_measuredBytes = 0;
    std::uint64_t m_measuredCount = 0;
    std::uint64_t m_packedBefore = 0;  // by the folders packed before the one under way
    std::uint64_t m_folderDone = 0;  // by the one under way
    double m_packingSeconds = 0;  // before the one under way
    Clock::time_point m_packingSince;
};

// The bytes of the folder's previous archive, read from its central
// directory alone: under the derived name, or under its own name when
// another folder's archive holds that one. An entry that will fail before
// its walk counts as nothing; nothing is known of a folder without an
// archive.
std::optional<std::uint64_t> previousBytes(const BackupEntry& entry, const std::string& backupFolder)
{
    if (entry.folder.empty() || entry.folder.find('\0') != std::string::npos || !platform::isFullPath(entry.folder))
        return 0;
    std::uint64_t bytes = 0;
    if (!archiveOfFolder(entry.folder, backupFolder, &bytes))
        return std::nullopt;
    return bytes;
}

// Where the backup folder is, to notice when it is no longer the same folder.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> identityOf(const std::string& folder, platform::SystemError& error)
{
    // "<folder>/." is the folder itself, also when the text names a link to it.
    const platform::NodeInfo info = platform::examineNode(folder + "/.", error);
    if (error || info.type != platform::NodeType::Folder)
        return std::nullopt;
    return FolderIdentity {info.device, info.inode};
}

// What each folder's packing shares.
struct PackContext {
    std::string backupFolder;
    FolderIdentity backupIdentity;
    std::vector<NodeId> leaveOut;
    // The mirrors that name a folder, each with its identity.
    std::vector<std::pair<std::string, NodeId>> mirrors;
    FingerprintSettings fingerprint;
    bool full = false;
    VersionRule versions;
    std::int64_t now = 0;  // when the run started, by its clock
};

// The backup folder or the mirror that `folder` is, or lies inside (links
// on the way resolved), as the failure that refuses it; None when it is
// neither. A folder that cannot be resolved is left to the walk to report.
EntryFailure heldFolder(const std::string& folder, const PackContext& context, std::string& holder)
{
    namespace fs = std::filesystem;
    std::error_code resolveError;
    const fs::path real = fs::canonical(pathFromUtf8(folder), resolveError);
    if (resolveError)
        return EntryFailure::None;
    for (fs::path up = real, previous;; previous = up, up = up.parent_path()) {
        if (up == previous)
            return EntryFailure::None;
        platform::SystemError error;
        const platform::NodeInfo info = platform::examineNode(utf8FromPath(up), error);
        if (error)
            continue;
        const NodeId id {info.device, info.inode};
        if (id == NodeId {context.backupIdentity.device, context.backupIdentity.inode}) {
            holder = context.backupFolder;
            return EntryFailure::InBackupFolder;
        }
        for (const auto& [mirror, mirrorId] : context.mirrors) {
            if (id == mirrorId) {
                holder = mirror;
                return EntryFailure::InMirror;
            }
        }
    }
}

// Packs the folder of `entry`, spelled `folder` (the first spelling of the
// run's entries that name it).
EntryReport packOne(const BackupEntry& entry, const std::string& folder, const PackContext& context,
                    const BackupEvents& events, const std::atomic<bool>& cancel, const Packer& packer, RunTally& tally)
{
    const std::string& backupFolder = context.backupFolder;
    EntryReport report;
    report.index = entry.index;
    report.folder = entry.folder;

    if (entry.folder.empty()) {
        // A blank line of the folder list names no folder; it is not the root.
        report.failure = EntryFailure::EmptyEntry;
        return report;
    }
    if (entry.folder.find('\0') != std::string::npos) {
        // The system would read the path only up to the NUL: "/" at worst.
        report.failure = EntryFailure::NulInEntry;
        return report;
    }
    if (!platform::isFullPath(entry.folder)) {
        // Looked up from wherever the program was started: another folder
        // every time, under one archive name.
        report.failure = EntryFailure::RelativeEntry;
        return report;
    }
    // Its archive would hold the archives (and the run's lock), and grow
    // with every run.
    if (const EntryFailure held = heldFolder(folder, context, report.failurePath); held != EntryFailure::None) {
        report.failure = held;
        return report;
    }

    // The one walk of the folder: its size, its file list and its archive's
    // entries, without the backup folder and the mirrors.
    auto tree = std::make_shared<TreeListing>();
    WalkOptions walk;
    walk.files = events.files;
    walk.cancel = &cancel;
    walk.leaveOut = context.leaveOut;
    collectTree(walk, *tree);
    const MeasuredListing listing = measureAndList(folder, std::move(walk));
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
        report.failurePath = folder;
        report.failureError = listing.listingError->error();
        report.failureReason = listing.listingError->what();
        return report;
    }
    tally.measured(tree->fileBytes);
    report.windowsNames = windowsUnfitNames(*tree);

    const ArchiveName name = deriveArchiveName(folder, backupFolder);
    try {
        ensureDriveFolder(name);
    } catch (const PathError& error) {
        report.archive = name.archive;
        report.failure = EntryFailure::DriveFolder;
        report.failurePath = error.path();
        report.failureError = error.error();
        if (!error.error())
            report.failureReason = error.what();
        return report;
    }

    const ArchiveChoice choice = chooseArchive(name.archive, folder, isWindowsPath(folder));
    report.archive = choice.archive;
    report.hadPrevious = choice.previous;
    if (choice.reason != RenameReason::None) {
        report.renamed = true;
        report.renameReason = choice.reason;
        report.plainArchive = name.archive;
        report.otherFolder = choice.otherFolder;
    }
    if (choice.taken) {
        report.failure = EntryFailure::NameTaken;
        report.failurePath = choice.archive;
        return report;
    }

    // The archive's central directory read back whole above (else it is no
    // archive of this folder) and its label tells the same walk, packed the
    // same way. It is kept when its central directory, read once more in
    // one piece, still places its entries end to end before it; its local
    // headers and data are not read (one small read per entry of every kept
    // archive, on a backup disk that may pay for every seek: that deeper
    // look is the mirror copy's read-back and the scheduled check's).
    const std::string fingerprint = folderFingerprint(*tree, context.fingerprint);
    const auto headersHold = [&] {
        platform::SystemError error;
        return entriesLaidOut(readArchiveIndex(report.archive, error));
    };
    if (!context.full && choice.previous && choice.fingerprint == fingerprint && headersHold()) {
        platform::SystemError error;
        const platform::NodeInfo kept = platform::examineNode(report.archive, error);
        report.unchanged = true;
        report.archiveSize = kept.size;
        report.files =
            static_cast<std::uint64_t>(std::count_if(tree->items.begin(), tree->items.end(), [](const TreeItem& item) {
                return item.info.type == platform::NodeType::Regular;
            }));
        return report;
    }

    ZipCallbacks callbacks;
    callbacks.progress = [&](const ZipProgress& progress) {
        const RunBytes run = tally.packing(progress);
        if (events.packing)
            events.packing(progress, run);
    };
    bool lost = false;
    const auto backupFolderHolds = [&] {
        platform::SystemError error;
        if (identityOf(backupFolder, error) == context.backupIdentity)
            return true;
        lost = true;
        report.failureError = error;
        return false;
    };
    // The new archive's date comes after the one it replaces, also when the
    // clock says otherwise (two runs within a second, a clock set back):
    // versions are told apart and ordered by these dates.
    std::int64_t packed = context.now;
    if (choice.previous) {
        platform::SystemError error;
        const std::int64_t before =
            choice.packed ? *choice.packed : platform::examineNode(report.archive, error).mtimeSeconds;
        packed = std::max(packed, before + 1);
    }
    const auto keepPrevious = [&](const std::string& temporaryPath) {
        VersionKept kept;
        report.versionFault = keepVersion(backupFolder, report.archive, temporaryPath, folder, kept, cancel);
        if (!report.versionFault)
            report.version = std::move(kept);
        return !report.versionFault;
    };
    PackRequest request {folder,
                         report.archive,
                         archiveLabelText(folder, fingerprint, packed),
                         archiveLabelText(folder, {}, packed),
                         std::move(tree),
                         backupFolderHolds,
                         choice.previous && !context.full,
                         {}};
    if (choice.previous && context.versions.keep)
        request.beforeReplace = keepPrevious;
    tally.packingStarted();
    const ZipResult result = packer(request, callbacks, cancel);
    tally.packingEnded();
    // Gone while the archive was written or read back: the writer could not
    // tell why its file was lost.
    if (result.failure && !lost)
        backupFolderHolds();
    report.issues = result.issues;
    report.archiveSize = result.archiveSize;
    if (lost) {
        report.failure = EntryFailure::BackupFolderLost;
        report.failurePath = backupFolder;
        report.archiveSize = 0;
    } else if (result.cancelled) {
        report.cancelled = true;
    } else if (result.failure && report.versionFault) {
        if (report.versionFault->kind == VersionFaultKind::Cancelled)
            report.cancelled = true;
        else
            report.failure = EntryFailure::VersionNotKept;
        report.failurePath = report.versionFault->path;
        report.failureError = report.versionFault->error;
        report.archiveSize = 0;
    } else if (result.failure) {
        report.failure = EntryFailure::Packing;
        report.failurePath = result.failure->path;
        report.failureError = result.failure->error;
        report.packingCause = result.failure->cause;
        report.failureReason = result.failure->detail;
        report.checkFault = result.checkFault;
    } else {
        report.files = result.filesPacked;
        report.filesCopied = result.entriesCopied;
        report.copyFaults = result.copyFaults;
        report.bytesRead = result.bytesRead;
    }
    return report;
}

// The temporary files of a killed run in `folder` and, `depth` levels down,
// in its subfolders.
void clearLeftovers(const std::string& folder, int depth)
{
    platform::ReplaceFile::removeLeftoversIn(folder);
    if (depth == 0)
        return;
    std::vector<std::string> names;
    platform::listFolder(folder, [&](const std::string& name) { names.push_back(name); });
    for (const std::string& name : names) {
        const std::string path = folder + platform::pathSeparator() + name;
        platform::SystemError error;
        if (platform::examineNode(path, error).type == platform::NodeType::Folder)
            clearLeftovers(path, depth - 1);
    }
}

// Temporary files of a killed run lie beside the archives (in the backup
// folder and its drive subfolders) and beside the versions (in their dated
// folders and those folders' drive subfolders).
void clearLeftovers(const std::string& backupFolder)
{
    clearLeftovers(backupFolder, 1);
    const std::string versions = backupFolder + platform::pathSeparator() + std::string(kVersionsFolder);
    platform::SystemError error;
    if (platform::examineNode(versions, error).type == platform::NodeType::Folder)
        clearLeftovers(versions, 2);
}

}  // namespace

BackupFolderProblem checkBackupFolder(const std::string& backupFolder, platform::SystemError* error)
{
    if (backupFolder.empty())
        return BackupFolderProblem::NotGiven;
    // As the copy and the folder list refuse them: the system would take
    // the text only up to a NUL, and a relative path would name another
    // folder for every folder the program is started from.
    if (hasControlCharacter(backupFolder))
        return BackupFolderProblem::ControlCharacter;
    if (!platform::isFullPath(backupFolder))
        return BackupFolderProblem::Relative;
    if (platform::SystemError missing = platform::examineFolder(backupFolder)) {
        if (error)
            *error = std::move(missing);
        return BackupFolderProblem::Missing;
    }
    if (platform::SystemError denied = platform::checkCanCreateIn(backupFolder)) {
        if (error)
            *error = std::move(denied);
        return BackupFolderProblem::NotWritable;
    }
    return BackupFolderProblem::None;
}

RunReport runBackup(const std::vector<BackupEntry>& entries, int listSize, const std::string& backupFolder,
                    const BackupEvents& events, const std::atomic<bool>& cancel, Packer packer,
                    const std::vector<std::string>& leaveOut, const BackupOptions& backupOptions)
{
    if (!packer) {
        ZipOptions options;
        options.level = backupOptions.level;
        options.chunkSize = backupOptions.chunkSize;
        options.leaveOutFolders.push_back(backupFolder);
        for (const std::string& folder : leaveOut) {
            if (!folder.empty())
                options.leaveOutFolders.push_back(folder);
        }
        packer = [options](const PackRequest& request, const ZipCallbacks& callbacks, const std::atomic<bool>& stop) {
            ZipOptions labelled = options;
            labelled.comment = request.comment;
            if (!request.incompleteComment.empty())
                labelled.incompleteComment = request.incompleteComment;
            labelled.placeHolds = request.backupFolderHolds;
            labelled.reusePrevious = request.reusePrevious;
            labelled.beforeReplace = request.beforeReplace;
            if (request.listing)
                return packListing(std::move(*request.listing), request.archive, labelled, callbacks, stop);
            return packFolder(request.source, request.archive, labelled, callbacks, stop);
        };
    }
    RunReport run;
    run.listSize = listSize;
    if (entries.empty())
        return run;
    run.backupFolderProblem = checkBackupFolder(backupFolder, &run.backupFolderError);
    if (run.backupFolderProblem != BackupFolderProblem::None)
        return run;
    platform::SystemError error;
    const std::optional<FolderIdentity> identity = identityOf(backupFolder, error);
    if (!identity) {
        run.backupFolderProblem = BackupFolderProblem::Missing;
        run.backupFolderError = error;
        return run;
    }

    // Where the lock cannot be made the folder was found writable a moment
    // ago; the run then goes on without it rather than not at all.
    platform::RunLock lock;
    if (lock.acquire(backupFolder) == platform::RunLock::State::Busy) {
        run.backupFolderProblem = BackupFolderProblem::Busy;
        run.lockHolder = lock.holder();
        run.lockFile = lock.path();
        return run;
    }
    clearLeftovers(backupFolder);
    std::vector<std::string> leftOutFolders {backupFolder};
    PackContext context;
    context.backupFolder = backupFolder;
    context.backupIdentity = *identity;
    for (const std::string& mirror : leaveOut) {
        // A mirror text the copy refuses names no folder to keep apart.
        if (mirror.empty() || hasControlCharacter(mirror) || !platform::isFullPath(mirror))
            continue;
        leftOutFolders.push_back(mirror);
        if (const std::vector<NodeId> id = folderIdentities({mirror}); !id.empty())
            context.mirrors.emplace_back(mirror, id.front());
    }
    context.leaveOut = folderIdentities(leftOutFolders);
    context.fingerprint.leaveOut = {backupFolder};
    context.fingerprint.leaveOut.insert(context.fingerprint.leaveOut.end(), leaveOut.begin(), leaveOut.end());
    context.fingerprint.level = backupOptions.level;
    context.fingerprint.chunkSize = backupOptions.chunkSize;
    context.full = backupOptions.full;
    context.versions = backupOptions.versions;
    context.now =
        backupOptions.clock
            ? backupOptions.clock()
            : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // Read now, while no archive of this run has replaced one yet. The
    // first folder is walked before anything is packed: no guess needed.
    std::vector<std::optional<std::uint64_t>> previous(1);
    for (std::size_t i = 1; i < entries.size(); ++i)
        previous.push_back(previousBytes(entries[i], backupFolder));
    RunTally tally(std::move(previous));
    // Each folder's first spelling in the list, by what all its spellings share.
    std::map<std::string, std::string> spellings;

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const BackupEntry& entry = entries[i];
        if (cancel.load()) {
            run.cancelled = true;
            run.notStarted = static_cast<int>(entries.size() - i);
            break;
        }
        if (identityOf(backupFolder, error) != identity) {
            // An unplugged drive or an unmounted share leaves its bare mount
            // point (or nothing) at the path; archives written there would
            // fill the system disk and pass for a backup.
            run.backupFolderLost = true;
            run.backupFolderError = error;
            run.notStarted = static_cast<int>(entries.size() - i);
            break;
        }
        if (events.entryStarted)
            events.entryStarted(entry);
        const std::string& folder =
            spellings.try_emplace(folderKey(entry.folder), normalFolder(entry.folder)).first->second;
        EntryReport report = packOne(entry, folder, context, events, cancel, packer, tally);
        tally.next();
        // Versions past the keeping rule go once the folder is backed up
        // (also when versions are no longer kept: those kept before age).
        if (report.packed() && identityOf(backupFolder, error) == identity) {
            const PruneResult pruned =
                pruneVersions(backupFolder, report.archive, context.versions, context.now, cancel);
            report.versionsPruned = pruned.pruned;
            report.pruneFault = pruned.fault;
        }
        if (events.entryFinished)
            events.entryFinished(report);
        const bool stopped = report.cancelled;
        const bool lost = report.failure == EntryFailure::BackupFolderLost;
        if (lost) {
            run.backupFolderLost = true;
            run.backupFolderError = report.failureError;
        }
        run.entries.push_back(std::move(report));
        if (stopped || lost) {
            run.cancelled = stopped;
            run.notStarted = static_cast<int>(entries.size() - i - 1);
            break;
        }
    }
    return run;
}

}  // namespace salvenda::backup
