#include "backup/mirrorcopy.h"

#include "backup/archivename.h"
#include "backup/archiveindex.h"
#include "backup/archivelabel.h"
#include "backup/folderwalk.h"
#include "backup/utf8.h"
#include "backup/versionformat.h"
#include "platform/fileaccess.h"
#include "platform/programfolder.h"
#include "platform/replacefile.h"
#include "platform/runlock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace salvenda::backup {

namespace fs = std::filesystem;

namespace {

// The temporary files of earlier versions of the copy, which named them
// apart from the replacement's rule.
const std::string kTemporaryPrefix = ".salvenda-copia-";
const std::string kTemporarySuffix = ".tmp";
const std::string kAllEntries = "*.*";

// What lies at `path` itself (a link is not followed).
platform::NodeType nodeTypeAt(const fs::path& path)
{
    platform::SystemError error;
    return platform::examineNode(utf8FromPath(path), error).type;
}

// A folder path without a trailing separator ("/a/b/" gives "/a/b"), with
// "." and ".." resolved lexically.
fs::path plainFolder(const std::string& text)
{
    fs::path path = pathFromUtf8(text).lexically_normal();
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

using Condition = platform::SystemError::Condition;

platform::SystemError errorOf(const std::error_code& ec, const fs::path& path)
{
    return platform::SystemError::fromErrorCode(ec, utf8FromPath(path));
}

// Whether two existing paths are the same object (same device and node).
bool sameObject(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// The form under which an archive's path is looked up among the checked ones.
std::string lookupForm(const std::string& path) { return utf8FromPath(pathFromUtf8(path).lexically_normal()); }

bool isZipName(const std::string& path)
{
    static const std::string ending = ".zip";
    if (path.size() < ending.size())
        return false;
    return std::equal(ending.begin(), ending.end(), path.end() - static_cast<std::ptrdiff_t>(ending.size()),
                      [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

// Whether `path` is an archive or a version of ours, by the label in its
// comment.
bool isOurArchive(const std::string& path)
{
    platform::SystemError error;
    const ArchiveIndex index = readArchiveIndex(path, error);
    return index.readable
           && (parseArchiveLabel(index.comment).has_value() || parseVersionLabel(index.comment).has_value());
}

// One copy of a backup folder into a mirror: first a walk that creates the
// folders, copies the links and lists the files that differ, then the copy
// of those files (one writer, a few flushers), then the folders are made
// durable and get their times.
class MirrorCopy {
public:
    MirrorCopy(fs::path source, fs::path destination, const MirrorCopyHooks& hooks)
        : m_source(std::move(source))
        , m_destination(std::move(destination))
        , m_sourceText(utf8FromPath(m_source))
        , m_sourcePrefix(childPath(m_sourceText, ""))
        , m_hooks(hooks)
        , m_readBack(hooks.readBack ? *hooks.readBack : m_ownReadBack)
    { }

    MirrorCopyResult run()
    {
        std::error_code ec;
        if (!fs::is_directory(m_destination, ec)) {
            if (fs::create_directory(m_destination, ec); ec) {
                m_result.refusal = MirrorRefusal::DestinationUnusable;
                m_result.refusalError = errorOf(ec, m_destination);
                return std::move(m_result);
            }
            ++m_result.foldersCreated;
        }
        walk();
        copyFiles();
        removePrunedVersions();
        finishFolders();
        // A cancel that came after the last file changed nothing.
        m_result.cancelled = m_abandoned.load();
        return std::move(m_result);
    }

private:
    struct FileTask {
        fs::path relative;
        platform::NodeInfo info;
    };

    // Whether to stop; a true answer means some work is left undone.
    bool cancelled()
    {
        if (m_hooks.cancel && m_hooks.cancel->load(std::memory_order_relaxed)) {
            m_abandoned = true;
            return true;
        }
        return false;
    }

    void fail(const fs::path& relative, FailureKind kind, platform::SystemError error = {},
              platform::CopyStep step = platform::CopyStep::None, std::optional<ArchiveFault> damage = {})
    {
        CopyFailure failure {genericUtf8FromPath(relative), kind, step, std::move(error), std::move(damage), {}, {}};
        std::lock_guard lock(m_mutex);
        m_result.failures.push_back(failure);
        if (m_hooks.failure)
            m_hooks.failure(failure);
    }

    void report(const std::string& currentFile)
    {
        if (!m_hooks.progress)
            return;
        std::lock_guard lock(m_mutex);
        if (!currentFile.empty())
            m_currentFile = currentFile;
        CopyProgress progress;
        progress.currentFile = m_currentFile;
        progress.bytesDone = m_bytesDone.load();
        progress.bytesTotal = m_bytesTotal;
        progress.filesDone = m_filesDone.load();
        progress.filesTotal = m_tasks.size();
        m_hooks.progress(progress);
    }

    static bool unchanged(const platform::NodeInfo& source, const fs::path& destination)
    {
        platform::SystemError error;
        const platform::NodeInfo copy = platform::examineNode(utf8FromPath(destination), error);
        if (error || copy.type != platform::NodeType::Regular || copy.size != source.size)
            return false;
        if (copy.mtimeSeconds == source.mtimeSeconds && copy.mtimeNanos == source.mtimeNanos)
            return true;
        // File systems that keep whole seconds only (FAT keeps even ones)
        // round the time they are given; a copy there counts as unchanged
        // within that rounding.
        const std::int64_t sourceNanos = source.mtimeSeconds * 1000000000 + source.mtimeNanos;
        const std::int64_t copyNanos = copy.mtimeSeconds * 1000000000;
        const std::int64_t difference = sourceNanos > copyNanos ? sourceNanos - copyNanos : copyNanos - sourceNanos;
        return copy.mtimeNanos == 0 && difference < 2000000000;
    }

    // Removes the temporary files of earlier copies from the mirror's folder
    // `relative`, unless the source has a file of that name.
    void removeLeftovers(const fs::path& relative)
    {
        std::error_code ec;
        const fs::path folder = m_destination / relative;
        std::vector<fs::path> leftovers;
        platform::listFolder(utf8FromPath(folder), [&](const std::string& name) {
            platform::SystemError error;
            if (isCopyTemporaryName(name)
                && platform::examineNode(utf8FromPath(m_source / relative / pathFromUtf8(name)), error).type
                       == platform::NodeType::Missing
                && error.is(Condition::NotFound))
                leftovers.push_back(folder / pathFromUtf8(name));
        });
        for (const fs::path& leftover : leftovers) {
            if (fs::remove(leftover, ec); ec) {
                if (platform::SystemError error = errorOf(ec, leftover); !error.is(Condition::NotFound))
                    fail(relative / leftover.filename(), FailureKind::RemoveLeftover, std::move(error));
            }
        }
        // Temporary files of the backup's writes that an earlier copy carried
        // along, or that a killed writer left here; a live writer's stay.
        platform::ReplaceFile::removeLeftoversIn(
            utf8FromPath(folder), [&](const std::string& name, const platform::SystemError& error) {
                fail(relative / pathFromUtf8(name), FailureKind::RemoveLeftover, error);
            });
    }

    // Makes sure the mirror has a real folder for the source folder
    // `relative`; returns false when it has none.
    bool prepareFolder(const fs::path& relative)
    {
        const fs::path target = m_destination / relative;
        std::error_code ec;
        const platform::NodeType type = nodeTypeAt(target);
        if (type == platform::NodeType::Folder) {
            // When the backup folder lies inside the mirror, a mirror folder
            // may be the backup folder itself: copying into it would copy the
            // backup onto itself.
            if (sameObject(target, m_source)) {
                fail(relative, FailureKind::SourceInTheWay);
                return false;
            }
            return true;
        }
        if (type != platform::NodeType::Missing) {
            // A file or a link where the source has a folder gives way to
            // the folder, as any file of the same name would.
            if (fs::remove(target, ec); ec) {
                fail(relative, FailureKind::CreateFolder, errorOf(ec, target));
                return false;
            }
        }
        if (fs::create_directory(target, ec); ec) {
            fail(relative, FailureKind::CreateFolder, errorOf(ec, target));
            return false;
        }
        // The folder gets the source's permissions, keeping our own right to
        // fill it.
        const fs::file_status sourceStatus = fs::status(m_source / relative, ec);
        if (!ec)
            fs::permissions(target, sourceStatus.permissions() | fs::perms::owner_all, ec);
        ++m_result.foldersCreated;
        m_changedFolders.insert(relative.parent_path());
        return true;
    }

    void copyLink(const fs::path& relative)
    {
        const std::string source = utf8FromPath(m_source / relative);
        const std::string target = utf8FromPath(m_destination / relative);
        const platform::NodeType type = nodeTypeAt(m_destination / relative);
        if (type == platform::NodeType::Folder) {
            fail(relative, FailureKind::FolderInTheWay);
            return;
        }
        if (type == platform::NodeType::Link) {
            std::string sourceTarget;
            std::string targetTarget;
            if (!platform::readLinkTarget(source, sourceTarget) && !platform::readLinkTarget(target, targetTarget)
                && sourceTarget == targetTarget) {
                // The link is there already; only its time may differ.
                if (platform::SystemError error = platform::copyModificationTime(source, target))
                    fail(relative, FailureKind::CopyLink, std::move(error), platform::CopyStep::Finish);
                ++m_result.filesUnchanged;
                return;
            }
        }
        const platform::CopyStatus copied = platform::replaceWithLinkCopy(source, target);
        if (!copied.ok())
            fail(relative, FailureKind::CopyLink, copied.error, copied.step);
        else {
            ++m_result.linksCopied;
            m_changedFolders.insert(relative.parent_path());
        }
    }

    // Files of ours that are never copied: the temporary files of the
    // backup's writes (a killed writer's, or a live one's) and the run lock.
    static bool ownWorkFile(const fs::path& name)
    {
        const std::string text = utf8FromPath(name);
        return platform::ReplaceFile::isLeftoverName(text) || platform::isRunLockName(text);
    }

    // A killed writer's temporary files go from the source folder; a live
    // writer's stay. Where the backup folder cannot be written, they stay
    // too and are only left out. The mirror's own leftovers go as well.
    void clearFolder(const fs::path& relative)
    {
        platform::ReplaceFile::removeLeftoversIn(utf8FromPath(m_source / relative));
        removeLeftovers(relative);
    }

    // The path of a walked entry relative to the source folder.
    fs::path relativeOf(std::string_view path) const
    {
        if (path.size() <= m_sourceText.size())
            return fs::path();
        return pathFromUtf8(path.substr(m_sourcePrefix.size()));
    }

    // Whether the walk goes into the source folder `relative`.
    bool enterFolder(const fs::path& relative)
    {
        if (cancelled() || ownWorkFile(relative.filename()) || !prepareFolder(relative))
            return false;
        if (relative == m_versions)
            m_versionsEntered = true;
        m_folders.push_back(relative);
        clearFolder(relative);
        return true;
    }

    void visit(const fs::path& relative, const platform::NodeInfo& info)
    {
        if (relative.empty() || ownWorkFile(relative.filename()))
            return;
        if (info.type == platform::NodeType::Link) {
            copyLink(relative);
        } else if (info.type == platform::NodeType::Regular) {
            const fs::path target = m_destination / relative;
            if (unchanged(info, target)) {
                ++m_result.filesUnchanged;
            } else if (nodeTypeAt(target) == platform::NodeType::Folder) {
                fail(relative, FailureKind::FolderInTheWay);
            } else {
                m_tasks.push_back({relative, info});
                m_bytesTotal += info.size;
            }
        }
    }

    // The one walk of the source (folderwalk.h): links never followed,
    // names sorted; folders are made in the mirror as they are met, links
    // copied, and the files that differ listed for copying.
    void walk()
    {
        if (cancelled())
            return;
        clearFolder(fs::path());
        WalkOptions options;
        options.measure = true;
        options.cancel = m_hooks.cancel;
        options.entry = [this](const WalkEntry& entry) {
            if (entry.info.type != platform::NodeType::Folder)
                visit(relativeOf(entry.path), entry.info);
        };
        options.enter = [this](const WalkEntry& entry) { return enterFolder(relativeOf(entry.path)); };
        options.issue = [this](const WalkIssue& issue) {
            const fs::path relative = relativeOf(issue.path);
            if (!relative.empty() && ownWorkFile(relative.filename()))
                return;
            if (issue.kind == WalkIssueKind::SpecialFile)
                fail(relative, FailureKind::Unsupported);
            else
                fail(relative, FailureKind::ListFolder, issue.error);
        };
        if (walkFolder(m_sourceText, options).cancelled)
            cancelled();
    }

    // A written copy waiting for its flush and rename.
    struct Written {
        const FileTask* task = nullptr;
        platform::PendingCopy copy;
        std::uint64_t bytes = 0;
    };

    // Handed from the one thread that writes copies to the threads that
    // make them durable and rename them; holds few, so that the writer
    // never runs far ahead of the disk.
    class CommitQueue {
    public:
        void push(Written written)
        {
            std::unique_lock lock(m_mutex);
            m_space.wait(lock, [&] { return m_items.size() < kCapacity; });
            m_items.push_back(std::move(written));
            m_ready.notify_one();
        }
        bool pop(Written& written)
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return !m_items.empty() || m_closed; });
            if (m_items.empty())
                return false;
            written = std::move(m_items.front());
            m_items.pop_front();
            m_space.notify_one();
            return true;
        }
        void close()
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            m_ready.notify_all();
        }

    private:
        static constexpr std::size_t kCapacity = 8;
        std::mutex m_mutex;
        std::condition_variable m_ready;
        std::condition_variable m_space;
        std::deque<Written> m_items;
        bool m_closed = false;
    };

    void finishFile(const FileTask& task, std::uint64_t done)
    {
        // The bar counts the planned size as done, whatever the copy gave.
        if (done < task.info.size)
            m_bytesDone += task.info.size - done;
        ++m_filesDone;
        report(std::string());
    }

    // Writes one copy under a temporary name; false when it did not come
    // about (failed or stopped).
    bool writeOne(const FileTask& task, Written& written)
    {
        const fs::path target = m_destination / task.relative;
        report(genericUtf8FromPath(task.relative));
        // A damaged archive never replaces the mirror's file.
        const ArchiveCheck check =
            m_readBack.check(utf8FromPath(m_source / task.relative), utf8FromPath(target), task.info, m_hooks.cancel);
        if (check.cancelled) {
            cancelled();
            return false;
        }
        if (check.fault) {
            fail(task.relative, FailureKind::DamagedArchive, {}, platform::CopyStep::None, check.fault);
            finishFile(task, 0);
            return false;
        }
        std::uint64_t done = 0;
        const platform::CopyStatus status = platform::writeCopy(
            utf8FromPath(m_source / task.relative), utf8FromPath(target),
            [&](std::uint64_t bytes) {
                done += bytes;
                m_bytesDone += bytes;
                report(std::string());
                return !cancelled();
            },
            written.copy);
        if (status.stopped)
            return false;
        if (!status.ok()) {
            // A file that became a pipe, a socket or a device after the walk
            // is skipped as the walk would have skipped it.
            const bool noFile = status.error.is(Condition::NotAFile) || status.error.is(Condition::IsAFolder);
            if (status.step == platform::CopyStep::OpenSource && noFile)
                fail(task.relative, FailureKind::Unsupported);
            else
                fail(task.relative, FailureKind::CopyFile, status.error, status.step);
            finishFile(task, done);
            return false;
        }
        written.task = &task;
        written.bytes = done;
        return true;
    }

    void commitOne(Written& written)
    {
        const FileTask& task = *written.task;
        // A cancel, before or during the flush, discards the copy.
        const platform::CopyStatus status = written.copy.commit([this] { return !cancelled(); });
        if (status.stopped)
            return;  // the mirror keeps its old file
        if (!status.ok()) {
            fail(task.relative, FailureKind::CopyFile, status.error, status.step);
        } else {
            std::lock_guard lock(m_mutex);
            ++m_result.filesCopied;
            m_result.bytesCopied += written.bytes;
            m_changedFolders.insert(task.relative.parent_path());
        }
        finishFile(task, written.bytes);
    }

    // One thread writes the copies, one after another, so that the disk
    // sees one stream of writes (kind to hard disks and memory sticks);
    // a few others wait for each copy to be flushed and rename it, so the
    // flushes overlap with the writing of the next files.
    void copyFiles()
    {
        if (m_tasks.empty() || cancelled())
            return;
        report(std::string());
        const int flushers = m_hooks.threads > 0 ? m_hooks.threads : 4;
        CommitQueue queue;
        std::vector<std::jthread> pool;
        for (int i = 0; i < flushers; ++i) {
            pool.emplace_back([&] {
                for (Written written; queue.pop(written);)
                    commitOne(written);
            });
        }
        for (const FileTask& task : m_tasks) {
            if (cancelled())
                break;
            Written written;
            if (writeOne(task, written))
                queue.push(std::move(written));
        }
        queue.close();
        pool.clear();  // joins
    }

    // Whether the backup folder holds something at `relative` (a node that
    // cannot be examined counts as held).
    bool sourceHolds(const fs::path& relative) const
    {
        platform::SystemError error;
        return platform::examineNode(utf8FromPath(m_source / relative), error).type != platform::NodeType::Missing
               || !error.is(Condition::NotFound);
    }

    // Whether the mirror's file `relative` (below "versiones") is a version
    // that the backup folder pruned.
    bool isPrunedVersion(const fs::path& relative) const
    {
        if (!isZipName(utf8FromPath(relative.filename())) || sourceHolds(relative))
            return false;
        platform::SystemError error;
        const ArchiveIndex index = readArchiveIndex(utf8FromPath(m_destination / relative), error);
        return index.readable && parseVersionLabel(index.comment).has_value();
    }

    // Whether the copy went through the versions without a fault: the
    // backup folder's "versiones" was entered and nothing failed at the
    // backup folder itself or below it.
    bool versionsCopied() const
    {
        if (!m_versionsEntered)
            return false;
        const std::string top = genericUtf8FromPath(m_versions);
        return std::none_of(m_result.failures.begin(), m_result.failures.end(), [&](const CopyFailure& failure) {
            return failure.path.empty() || failure.path == top || failure.path.starts_with(top + "/");
        });
    }

    // Removes the folder `relative` of the mirror and the folders above it
    // (up to "versiones") while they are left empty and the backup folder
    // does not hold them; the first one that stays gets made durable.
    void removeEmptiedFolders(fs::path relative)
    {
        for (; relative != m_versions && relative.has_parent_path(); relative = relative.parent_path()) {
            const fs::path folder = m_destination / relative;
            bool empty = true;
            if (platform::listFolder(utf8FromPath(folder), [&](const std::string&) { empty = false; }) || !empty
                || sourceHolds(relative))
                break;
            std::error_code ec;
            if (fs::remove(folder, ec); ec) {
                fail(relative, FailureKind::RemoveVersionFolder, errorOf(ec, folder));
                break;
            }
            m_changedFolders.erase(relative);
        }
        m_changedFolders.insert(relative);
    }

    // Removes from the mirror the versions that the backup folder pruned
    // (see mirrorcopy.h), after everything else was copied.
    void removePrunedVersions()
    {
        if (cancelled() || !versionsCopied())
            return;
        const std::string top = utf8FromPath(m_destination / m_versions);
        const std::string prefix = childPath(top, "");
        std::vector<fs::path> candidates;
        WalkOptions options;
        options.measure = false;
        options.cancel = m_hooks.cancel;
        // Where the backup folder lies inside the mirror's versions, it is
        // not the mirror's to prune.
        options.leaveOut = folderIdentities({m_sourceText});
        options.entry = [&](const WalkEntry& entry) {
            if (entry.info.type == platform::NodeType::Regular && entry.path.size() > prefix.size())
                candidates.push_back(m_versions / pathFromUtf8(entry.path.substr(prefix.size())));
        };
        if (walkFolder(top, options).cancelled) {
            cancelled();
            return;
        }
        for (const fs::path& relative : candidates) {
            if (cancelled())
                return;
            if (!isPrunedVersion(relative))
                continue;
            const fs::path target = m_destination / relative;
            std::error_code ec;
            const bool removed = fs::remove(target, ec);
            if (ec)
                fail(relative, FailureKind::RemoveVersion, errorOf(ec, target));
            if (!removed)
                continue;
            m_result.versionsRemoved.push_back(genericUtf8FromPath(relative));
            removeEmptiedFolders(relative.parent_path());
        }
    }

    // Runs after a cancelled copy too: what was renamed stays renamed.
    void finishFolders()
    {
        for (const fs::path& folder : m_changedFolders) {
            if (const platform::SystemError error = platform::syncFolder(utf8FromPath(m_destination / folder)))
                fail(folder, FailureKind::SyncFolder, error);
        }
        // Deepest first: setting a folder's time after its content is final.
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) {
            if (platform::SystemError error =
                    platform::copyModificationTime(utf8FromPath(m_source / *it), utf8FromPath(m_destination / *it)))
                fail(*it, FailureKind::FolderTime, std::move(error));
        }
        // The mirror folder itself may belong to someone else (a shared or
        // mounted folder), who alone may set its time: nothing is lost then.
        platform::copyModificationTime(utf8FromPath(m_source), utf8FromPath(m_destination));
    }

    const fs::path m_source;
    const fs::path m_destination;
    const std::string m_sourceText;
    const std::string m_sourcePrefix;  // what every walked path below the source begins with
    const fs::path m_versions = pathFromUtf8(kVersionsFolder);
    const MirrorCopyHooks& m_hooks;
    ArchiveReadBack m_ownReadBack;
    ArchiveReadBack& m_readBack;
    MirrorCopyResult m_result;

    std::vector<FileTask> m_tasks;
    std::vector<fs::path> m_folders;
    std::set<fs::path> m_changedFolders;
    std::uint64_t m_bytesTotal = 0;
    std::atomic<std::uint64_t> m_bytesDone {0};
    std::atomic<std::uint64_t> m_filesDone {0};
    std::atomic<bool> m_abandoned {false};
    bool m_versionsEntered = false;  // the walk went into the backup folder's "versiones"
    std::string m_currentFile;
    std::mutex m_mutex;
};

}  // namespace

ArchiveReadBack::ArchiveReadBack(const std::vector<std::string>& checked)
{
    for (const std::string& path : checked)
        m_checked.insert(lookupForm(path));
}

ArchiveCheck ArchiveReadBack::check(const std::string& source, const std::string& target,
                                    const platform::NodeInfo& info, const std::atomic<bool>* cancel)
{
    if (!isZipName(source))
        return {};
    const std::string key = lookupForm(source);
    {
        std::lock_guard lock(m_mutex);
        if (m_checked.count(key))
            return {};
        const auto good = m_good.find(key);
        if (good != m_good.end() && good->second.size == info.size && good->second.mtimeSeconds == info.mtimeSeconds
            && good->second.mtimeNanos == info.mtimeNanos)
            return {};
    }
    if (!isOurArchive(source) && !isOurArchive(target))
        return {};
    CheckOptions options;
    options.cancel = cancel;
    ArchiveCheck check = checkArchive(source, options);
    if (check.ok()) {
        std::lock_guard lock(m_mutex);
        m_good[key] = Seen {info.size, info.mtimeSeconds, info.mtimeNanos};
    } else if (check.fault && check.fault->kind == ArchiveFaultKind::Unreadable) {
        // What cannot be read at all is left to the copy, which then fails
        // reading it too, says why and keeps the mirror's file.
        check.fault.reset();
    }
    return check;
}

int MirrorCopyResult::code() const
{
    if (refusal != MirrorRefusal::None)
        return kRefusedCode + static_cast<int>(refusal);
    if (cancelled)
        return kCancelledCode;
    if (!failures.empty())
        return kFailedCode;
    return 0;
}

std::string sourcePattern(const std::string& backupFolderText)
{
    return backupFolderText + platform::pathSeparator() + kAllEntries;
}

std::optional<std::string> folderOfPattern(const std::string& pattern)
{
    const std::string ending = platform::pathSeparator() + kAllEntries;
    if (pattern.size() < ending.size() || pattern.compare(pattern.size() - ending.size(), ending.size(), ending) != 0)
        return std::nullopt;
    return pattern.substr(0, pattern.size() - ending.size());
}

bool isCopyTemporaryName(const std::string& name)
{
    return name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size()
           && name.compare(0, kTemporaryPrefix.size(), kTemporaryPrefix) == 0
           && name.compare(name.size() - kTemporarySuffix.size(), kTemporarySuffix.size(), kTemporarySuffix) == 0;
}

namespace {

MirrorRefusal checkSourceFolder(const std::string& sourceFolder)
{
    if (sourceFolder.empty())
        return MirrorRefusal::EmptySource;
    if (hasControlCharacter(sourceFolder))
        return MirrorRefusal::ControlInSource;
    const fs::path source = plainFolder(sourceFolder);
    if (!source.is_absolute())
        return MirrorRefusal::RelativeSource;
    std::error_code ec;
    const fs::file_status sourceStatus = fs::status(source, ec);
    if (!fs::exists(sourceStatus))
        return MirrorRefusal::SourceMissing;
    if (!fs::is_directory(sourceStatus))
        return MirrorRefusal::SourceNotFolder;
    return MirrorRefusal::None;
}

}  // namespace

MirrorRefusal checkSourcePattern(const std::string& pattern)
{
    if (pattern.find("ct.exe") != std::string::npos)
        return MirrorRefusal::ProtectedSource;
    const std::optional<std::string> folder = folderOfPattern(pattern);
    if (!folder)
        return MirrorRefusal::BadPattern;
    return checkSourceFolder(*folder);
}

MirrorRefusal checkMirror(const std::string& sourceFolder, const std::string& destination, platform::SystemError* error)
{
    const auto unusable = [&](const std::error_code& ec, const fs::path& path) {
        if (error)
            *error = errorOf(ec, path);
        return MirrorRefusal::DestinationUnusable;
    };
    if (const MirrorRefusal refusal = checkSourceFolder(sourceFolder); refusal != MirrorRefusal::None)
        return refusal;
    const fs::path source = plainFolder(sourceFolder);
    std::error_code ec;

    if (destination.empty())
        return MirrorRefusal::EmptyDestination;
    if (hasControlCharacter(destination))
        return MirrorRefusal::ControlInDestination;
    if (looksRemote(destination))
        return MirrorRefusal::RemoteDestination;
    const fs::path target = plainFolder(destination);
    if (!target.is_absolute())
        return MirrorRefusal::RelativeDestination;
    const fs::file_status targetStatus = fs::status(target, ec);
    if (fs::exists(targetStatus)) {
        if (sameObject(target, source))
            return MirrorRefusal::DestinationIsSource;
        if (!fs::is_directory(targetStatus))
            return MirrorRefusal::DestinationNotFolder;
    } else if (ec && !errorOf(ec, target).is(Condition::NotFound)) {
        return unusable(ec, target);
    }

    // The mirror, or the part of its path that exists, resolved through
    // links; any folder on the way up being the backup folder means the
    // mirror lies inside it.
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec)
        return unusable(ec, target);
    for (fs::path up = resolved.parent_path(), previous = resolved; up != previous;
         previous = up, up = up.parent_path()) {
        if (sameObject(up, source))
            return MirrorRefusal::DestinationInsideSource;
    }

    if (!fs::exists(targetStatus)) {
        // Only the mirror folder itself is created: a missing folder above
        // it is most often an unplugged drive, and filling the system disk
        // in its place helps nobody.
        if (!fs::is_directory(target.parent_path(), ec))
            return MirrorRefusal::DestinationParentMissing;
    }
    return MirrorRefusal::None;
}

MirrorCopyResult copyFolderContent(const std::string& sourceFolder, const std::string& destination,
                                   const MirrorCopyHooks& hooks)
{
    MirrorCopyResult result;
    result.refusal = checkMirror(sourceFolder, destination, &result.refusalError);
    if (result.refusal != MirrorRefusal::None)
        return result;
    return MirrorCopy(plainFolder(sourceFolder), plainFolder(destination), hooks).run();
}

int CopiaTodo(const std::string& Origen, const std::string& Destino, const MirrorCopyHooks& hooks,
              MirrorCopyResult* resultado)
{
    MirrorCopyResult result;
    result.refusal = checkSourcePattern(Origen);
    if (result.refusal == MirrorRefusal::None)
        result = copyFolderContent(*folderOfPattern(Origen), Destino, hooks);
    const int code = result.code();
    if (resultado)
        *resultado = std::move(result);
    return code;
}

}  // namespace salvenda::backup
