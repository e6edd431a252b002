#include "backup/verify.h"

#include "backup/archiveindex.h"
#include "backup/archivelabel.h"
#include "backup/folderwalk.h"
#include "backup/utf8.h"
#include "backup/versions.h"
#include "platform/fileaccess.h"
#include "platform/replacefile.h"
#include "platform/runlock.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace salvenda::backup {

namespace fs = std::filesystem;

namespace {

using Condition = platform::SystemError::Condition;

// A folder path without a trailing separator, "." and ".." resolved
// lexically (as the mirror copy takes its folders).
std::string plainFolderText(const std::string& text)
{
    fs::path path = pathFromUtf8(text).lexically_normal();
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return utf8FromPath(path);
}

bool isZipName(std::string_view name)
{
    constexpr std::string_view ending = ".zip";
    if (name.size() < ending.size())
        return false;
    return std::equal(ending.begin(), ending.end(), name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                      [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

bool isVersionPath(const std::string& relative)
{
    const std::string top = std::string(kVersionsFolder) + "/";
    return relative.size() > top.size() && relative.compare(0, top.size(), top) == 0;
}

// One copy of an archive or version in one place.
struct Copy {
    bool present = false;
    bool ours = false;  // it carries our label of the path's kind
    bool foreign = false;  // a ZIP archive with another comment: someone else's
    std::string identity;  // its label's folder, fingerprint and date, when ours
    std::string folder;  // the label's folder, when ours
    std::optional<std::int64_t> date;
    std::uint64_t size = 0;
    bool checked = false;
    bool passed = false;
    std::optional<ArchiveFault> fault;

    // Whether it takes part: ours, or ours for all that can be told.
    bool candidate() const { return present && !foreign; }
};

// One path of the places, with its copy in each.
struct Item {
    CopyKind kind = CopyKind::Archive;
    std::vector<Copy> copies;  // by place: the backup folder first
};

// The label's words that say which archive a copy is.
void readLabel(const std::string& path, CopyKind kind, Copy& copy)
{
    platform::SystemError error;
    const ArchiveIndex index = readArchiveIndex(path, error);
    if (!index.readable)
        return;  // cut short, rotted, or unreadable: the check will say
    if (kind == CopyKind::Version) {
        if (const auto label = parseVersionLabel(index.comment)) {
            copy.ours = true;
            copy.folder = label->folder;
            copy.date = label->state;
            copy.identity = "v\n" + label->folder + "\n" + std::to_string(label->state);
            return;
        }
    } else if (const auto label = parseArchiveLabel(index.comment)) {
        copy.ours = true;
        copy.folder = label->folder;
        copy.date = label->packed;
        copy.identity = "a\n" + label->folder + "\n" + label->fingerprint + "\n"
                        + (label->packed ? std::to_string(*label->packed) : std::string());
        return;
    }
    // A label that no longer reads whole (its end rotted away) is still
    // ours; any other comment is someone else's archive.
    copy.foreign = index.comment.rfind("salvenda", 0) != 0;
}

struct HealStatus {
    HealProblem problem = HealProblem::None;
    platform::CopyStep step = platform::CopyStep::None;
    platform::SystemError error;
    bool ok() const { return problem == HealProblem::None; }
};

class Verifier {
public:
    Verifier(const VerifyRequest& request, const VerifyProgressFunction& progress, const std::atomic<bool>& cancel)
        : m_request(request)
        , m_progress(progress)
        , m_cancel(cancel)
    { }

    VerifyReport run()
    {
        m_report.checkOnly = m_request.checkOnly;
        preparePlaces();
        if (std::none_of(m_report.places.begin(), m_report.places.end(),
                         [](const PlaceReport& place) { return !place.unavailable; }))
            return std::move(m_report);
        if (!m_request.checkOnly && !m_report.places.front().unavailable) {
            if (m_lock.acquire(m_roots.front()) == platform::RunLock::State::Busy) {
                m_report.busy = true;
                m_report.lockHolder = m_lock.holder();
                m_report.lockFile = m_lock.path();
                return std::move(m_report);
            }
        }
        for (std::size_t place = 0; place < m_roots.size() && !stopped(); ++place)
            list(place);
        checkAll();
        if (!stopped() && !m_request.checkOnly)
            healAll();
        else
            markUnhealed();
        checkRemotes();
        m_report.cancelled = m_cancel.load();
        return std::move(m_report);
    }

private:
    bool stopped() const { return m_cancel.load(std::memory_order_relaxed); }
    bool available(std::size_t place) const { return !m_report.places[place].unavailable; }
    int placeId(std::size_t place) const { return m_report.places[place].place; }
    std::string fullPath(std::size_t place, const std::string& relative) const
    {
        // In the system's own separators (a relative path is kept with "/").
        return utf8FromPath((pathFromUtf8(m_roots[place]) / pathFromUtf8(relative)).lexically_normal());
    }

    void tell(VerifyPhase phase, std::size_t place, const std::string& path)
    {
        if (!m_progress)
            return;
        VerifyProgress progress;
        progress.phase = phase;
        progress.place = placeId(place);
        progress.path = path;
        progress.copiesDone = m_copiesDone;
        progress.copiesTotal = m_copiesTotal;
        progress.bytesDone = m_bytesDone;
        progress.bytesTotal = m_bytesTotal;
        m_progress(progress);
    }

    // The remote mirrors, once the folders are done and healed: each against
    // the backup folder's copies, by the request's remote checker.
    void checkRemotes()
    {
        if (!m_request.remoteChecker || !available(0))
            return;
        // What the backup folder holds whole now: its copies that passed or
        // were healed (the others are lost, or left failing).
        std::set<std::string> bad;
        for (const LostCopy& copy : m_report.lost)
            bad.insert(copy.path);
        for (const CopyFound& found : m_report.places.front().found) {
            if (found.outcome != CopyOutcome::Healed && found.outcome != CopyOutcome::Repacked)
                bad.insert(found.path);
        }
        std::vector<GoodCopy> good;
        for (const auto& [relative, item] : m_items) {
            if (item.copies.front().candidate() && !bad.count(relative))
                good.push_back({relative, item.kind});
        }
        for (std::size_t place = 1; place < m_report.places.size() && !stopped(); ++place) {
            PlaceReport& report = m_report.places[place];
            if (!looksRemote(report.folder))
                continue;
            PlaceReport fresh;
            fresh.folder = report.folder;
            fresh.place = report.place;
            fresh.remote = true;
            report = std::move(fresh);
            m_request.remoteChecker(m_roots.front(), good, m_request.checkOnly, report, m_progress, m_cancel);
        }
    }

    void preparePlaces()
    {
        PlaceReport backup;
        backup.folder = m_request.backupFolder;
        backup.place = kBackupPlace;
        const std::string backupRoot = plainFolderText(m_request.backupFolder);
        if (m_request.backupFolder.empty()) {
            backup.unavailable = true;
        } else if (platform::SystemError error = platform::examineFolder(backupRoot)) {
            backup.unavailable = true;
            backup.error = std::move(error);
        }
        m_report.places.push_back(std::move(backup));
        m_roots.push_back(backupRoot);
        for (std::size_t i = 0; i < m_request.mirrors.size(); ++i) {
            const std::string& text = m_request.mirrors[i];
            if (text.empty())
                continue;  // no mirror there
            PlaceReport mirror;
            mirror.folder = text;
            mirror.place = static_cast<int>(i);
            const std::string root = plainFolderText(text);
            if (!m_report.places.front().unavailable) {
                mirror.refusal = checkMirror(backupRoot, text, &mirror.error);
                mirror.unavailable = mirror.refusal != MirrorRefusal::None;
            } else if (looksRemote(text)) {
                mirror.unavailable = true;
                mirror.refusal = MirrorRefusal::RemoteDestination;
            } else if (!pathFromUtf8(root).is_absolute()) {
                mirror.unavailable = true;
                mirror.refusal = MirrorRefusal::RelativeDestination;
            }
            if (!mirror.unavailable) {
                // Not copied into yet, or its drive not plugged in: nothing to
                // check, and nothing is made here.
                if (platform::SystemError error = platform::examineFolder(root)) {
                    mirror.unavailable = true;
                    mirror.error = std::move(error);
                }
            }
            m_report.places.push_back(std::move(mirror));
            m_roots.push_back(root);
        }
    }

    // Clears the temporary files of killed heals, copies and backups from
    // one folder of a place (never while only checking).
    void clearLeftovers(std::size_t place, const std::string& folder, const std::string& relative)
    {
        if (m_request.checkOnly)
            return;
        PlaceReport& report = m_report.places[place];
        report.leftoversRemoved += static_cast<std::uint64_t>(platform::ReplaceFile::removeLeftoversIn(
            folder, [&](const std::string& name, const platform::SystemError& error) {
                report.failures.push_back(
                    {relative.empty() ? name : relative + "/" + name, PlaceFailureKind::RemoveLeftover, error});
            }));
    }

    std::string relativeOf(std::string_view path, const std::string& prefix) const
    {
        if (path.size() <= prefix.size())
            return {};
        return genericUtf8FromPath(pathFromUtf8(path.substr(prefix.size())));
    }

    void list(std::size_t place)
    {
        if (!available(place))
            return;
        tell(VerifyPhase::Listing, place, {});
        const std::string& root = m_roots[place];
        const std::string prefix = childPath(root, "");
        PlaceReport& report = m_report.places[place];
        std::vector<std::string> others;
        for (std::size_t i = 0; i < m_roots.size(); ++i) {
            if (i != place && available(i))
                others.push_back(m_roots[i]);
        }
        clearLeftovers(place, root, {});
        std::vector<std::pair<std::string, std::uint64_t>> found;
        WalkOptions options;
        options.measure = true;
        options.cancel = &m_cancel;
        options.leaveOut = folderIdentities(others);
        options.entry = [&](const WalkEntry& entry) {
            if (entry.info.type != platform::NodeType::Regular || !isZipName(entry.path))
                return;
            found.emplace_back(relativeOf(entry.path, prefix), entry.info.size);
        };
        options.enter = [&](const WalkEntry& entry) {
            if (entry.path.size() > root.size())
                clearLeftovers(place, std::string(entry.path), relativeOf(entry.path, prefix));
            return true;
        };
        options.issue = [&](const WalkIssue& issue) {
            if (issue.kind == WalkIssueKind::FolderUnreadable || issue.kind == WalkIssueKind::Unreadable)
                report.failures.push_back({relativeOf(issue.path, prefix), PlaceFailureKind::ListFolder, issue.error});
        };
        walkFolder(root, options);
        for (auto& [relative, size] : found) {
            if (relative.empty())
                continue;
            Item& item = m_items[relative];
            if (item.copies.empty()) {
                item.kind = isVersionPath(relative) ? CopyKind::Version : CopyKind::Archive;
                item.copies.resize(m_roots.size());
            }
            Copy& copy = item.copies[place];
            copy.present = true;
            copy.size = size;
            readLabel(fullPath(place, relative), item.kind, copy);
        }
    }

    // Drops the paths no place holds a labelled copy of: ZIP files that are
    // not ours, or not ours to judge. What the backup folder holds is ours
    // but for a ZIP archive of someone else's: one whose end records no
    // longer read, there, is an archive rotted at its end (its label with
    // it), found and told, never touched.
    void keepOurs()
    {
        for (auto it = m_items.begin(); it != m_items.end();) {
            const std::vector<Copy>& copies = it->second.copies;
            const bool ours = copies.front().candidate()
                              || std::any_of(copies.begin(), copies.end(), [](const Copy& c) { return c.ours; });
            it = ours ? std::next(it) : m_items.erase(it);
        }
    }

    void checkAll()
    {
        keepOurs();
        for (const auto& [relative, item] : m_items) {
            for (const Copy& copy : item.copies) {
                if (copy.candidate()) {
                    ++m_copiesTotal;
                    m_bytesTotal += copy.size;
                }
            }
        }
        // One place after another: one disk read at a time.
        for (std::size_t place = 0; place < m_roots.size(); ++place) {
            for (auto& [relative, item] : m_items) {
                Copy& copy = item.copies[place];
                if (!copy.candidate())
                    continue;
                if (stopped())
                    return;
                tell(VerifyPhase::Checking, place, relative);
                CheckOptions options;
                options.threads = m_request.threads;
                options.cancel = &m_cancel;
                const ArchiveCheck check = checkArchive(fullPath(place, relative), options);
                if (check.cancelled)
                    return;
                copy.checked = true;
                copy.passed = check.ok();
                copy.fault = check.fault;
                PlaceReport& report = m_report.places[place];
                ++report.checked;
                report.bytes += copy.size;
                if (copy.passed)
                    ++report.good;
                ++m_copiesDone;
                m_bytesDone += copy.size;
                tell(VerifyPhase::Checking, place, relative);
            }
        }
    }

    // A failing or missing copy as the report tells it.
    CopyFound foundOf(const std::string& relative, const Item& item, std::size_t place) const
    {
        const Copy& copy = item.copies[place];
        CopyFound found;
        found.path = relative;
        found.kind = item.kind;
        found.missing = !copy.present;
        found.fault = copy.fault;
        return found;
    }

    // Whether the mirror `place` lacks a copy that the backup folder holds.
    bool missingIn(const Item& item, std::size_t place) const
    {
        return place > 0 && available(place) && !item.copies[place].present && item.copies[0].candidate();
    }

    bool failing(const Copy& copy) const { return copy.candidate() && copy.checked && !copy.passed; }

    // Only checking, or stopped: every failing or missing copy is told as
    // it is.
    void markUnhealed()
    {
        for (const auto& [relative, item] : m_items) {
            for (std::size_t place = 0; place < item.copies.size(); ++place) {
                if (!failing(item.copies[place]) && !missingIn(item, place))
                    continue;
                CopyFound found = foundOf(relative, item, place);
                found.problem = m_request.checkOnly ? HealProblem::CheckOnly : HealProblem::Cancelled;
                m_report.places[place].found.push_back(std::move(found));
            }
        }
    }

    // Writes the copy of `relative` at `from` over the one at `to`: through
    // the atomic replacement, read back from its temporary file before it
    // takes the name.
    HealStatus heal(const std::string& relative, std::size_t from, std::size_t to)
    {
        HealStatus status;
        tell(VerifyPhase::Healing, to, relative);
        const std::string source = fullPath(from, relative);
        const std::string target = fullPath(to, relative);
        std::error_code ec;
        const fs::path parent = pathFromUtf8(target).parent_path();
        if (!fs::is_directory(parent, ec)) {
            fs::create_directories(parent, ec);
            if (ec) {
                status.problem = HealProblem::Write;
                status.step = platform::CopyStep::CreateTemp;
                status.error = platform::SystemError::fromErrorCode(ec, utf8FromPath(parent));
                return status;
            }
        }
        const auto keepGoing = [this] { return !stopped(); };
        platform::PendingCopy pending;
        platform::CopyStatus copied = platform::writeCopy(
            source, target, [&](std::uint64_t) { return keepGoing(); }, pending);
        if (copied.stopped) {
            status.problem = HealProblem::Cancelled;
            return status;
        }
        if (!copied.ok()) {
            status.problem = HealProblem::Write;
            status.step = copied.step;
            status.error = copied.error;
            return status;
        }
        CheckOptions options;
        options.threads = m_request.threads;
        options.cancel = &m_cancel;
        const ArchiveCheck check = checkArchive(pending.temporaryPath(), options);
        if (check.cancelled || !check.ok()) {
            pending.discard();
            status.problem = check.cancelled ? HealProblem::Cancelled : HealProblem::CopyCheckFailed;
            return status;
        }
        copied = pending.commit(keepGoing);
        if (copied.stopped) {
            status.problem = HealProblem::Cancelled;
        } else if (!copied.ok()) {
            status.problem = HealProblem::Write;
            status.step = copied.step;
            status.error = copied.error;
        }
        return status;
    }

    // The place of a copy that passed with `identity` and `size`, other
    // than `place`: the backup folder's first.
    std::optional<std::size_t> goodSource(const Item& item, const std::string& identity, std::uint64_t size,
                                          std::size_t place) const
    {
        for (std::size_t q = 0; q < item.copies.size(); ++q) {
            const Copy& copy = item.copies[q];
            if (q != place && copy.passed && copy.ours && copy.identity == identity && copy.size == size)
                return q;
        }
        return std::nullopt;
    }

    // Which archive the path is meant to hold where a copy cannot say it
    // itself: the backup folder's copy's label, else that of the copies that
    // passed when they agree.
    std::optional<std::pair<std::string, std::uint64_t>> reference(const Item& item) const
    {
        if (item.copies[0].ours)
            return std::pair {item.copies[0].identity, item.copies[0].size};
        std::set<std::pair<std::string, std::uint64_t>> passed;
        for (const Copy& copy : item.copies) {
            if (copy.passed && copy.ours)
                passed.emplace(copy.identity, copy.size);
        }
        if (passed.size() == 1)
            return *passed.begin();
        return std::nullopt;
    }

    struct Pending {
        std::string relative;
        std::size_t place = 0;
        CopyFound found;
    };

    void healAll()
    {
        std::vector<Pending> unresolved;
        for (auto& [relative, item] : m_items) {
            const auto ref = reference(item);
            for (std::size_t place = 0; place < item.copies.size(); ++place) {
                const Copy& copy = item.copies[place];
                const bool fails = failing(copy);
                if (!fails && !missingIn(item, place))
                    continue;
                CopyFound found = foundOf(relative, item, place);
                std::optional<std::size_t> source;
                if (fails && copy.ours)
                    source = goodSource(item, copy.identity, copy.size, place);
                else if (ref)
                    source = goodSource(item, ref->first, ref->second, place);
                if (!source || stopped()) {
                    found.problem = stopped() ? HealProblem::Cancelled : HealProblem::NoGoodCopy;
                    unresolved.push_back({relative, place, std::move(found)});
                    continue;
                }
                const HealStatus status = heal(relative, *source, place);
                if (status.ok()) {
                    found.outcome = CopyOutcome::Healed;
                    found.from = placeId(*source);
                } else {
                    found.problem = status.problem;
                    found.step = status.step;
                    found.error = status.error;
                }
                m_report.places[place].found.push_back(std::move(found));
            }
        }
        settle(unresolved);
    }

    // The copies no good copy could heal: a current archive of which the
    // backup folder's copy failed too is packed again from its folder;
    // otherwise what the backup folder holds is lost.
    void settle(std::vector<Pending>& unresolved)
    {
        // Paths whose backup folder copy failed and found no source.
        std::map<std::string, std::string> repack;  // path → folder
        std::set<std::string> lostPaths;
        for (const Pending& pending : unresolved) {
            if (pending.place != 0 || pending.found.problem != HealProblem::NoGoodCopy)
                continue;
            const Item& item = m_items.at(pending.relative);
            // The folder its label names, from any copy that shows it.
            std::string folder;
            for (const Copy& copy : item.copies) {
                if (copy.ours && folder.empty())
                    folder = copy.folder;
            }
            std::error_code ec;
            if (item.kind == CopyKind::Archive && !folder.empty() && item.copies[0].ours
                && fs::is_directory(pathFromUtf8(folder), ec))
                repack[pending.relative] = folder;
            else
                lostPaths.insert(pending.relative);
        }
        std::map<std::string, EntryReport> packed;
        if (!repack.empty() && !stopped())
            packed = packAgain(repack);
        for (const auto& [relative, folder] : repack) {
            const auto it = packed.find(relative);
            if (it == packed.end() || !inPlace(relative, it->second)) {
                LostCopy lost = lostOf(relative);
                if (it != packed.end())
                    lost.packing = it->second;
                m_report.lost.push_back(std::move(lost));
                lostPaths.insert(relative);
            }
        }
        for (const std::string& relative : lostPaths) {
            if (repack.count(relative) == 0)
                m_report.lost.push_back(lostOf(relative));
        }
        for (Pending& pending : unresolved) {
            CopyFound& found = pending.found;
            if (packed.count(pending.relative) && inPlace(pending.relative, packed.at(pending.relative))) {
                found.outcome = CopyOutcome::Repacked;
                found.problem = HealProblem::None;
                if (pending.place > 0) {
                    const HealStatus status = heal(pending.relative, 0, pending.place);
                    if (!status.ok()) {
                        found.outcome = CopyOutcome::NotHealed;
                        found.problem = status.problem;
                        found.step = status.step;
                        found.error = status.error;
                    }
                }
            } else if (lostPaths.count(pending.relative) && found.problem == HealProblem::NoGoodCopy) {
                found.outcome = CopyOutcome::Lost;
                found.problem = HealProblem::None;
            }
            m_report.places[pending.place].found.push_back(std::move(found));
        }
        // The mirrors got the new archive of a folder packed again above (in
        // place of their failing or missing copies); they get the version it
        // kept too, as the next copy would bring it.
        for (const auto& [relative, report] : packed) {
            if (!inPlace(relative, report))
                continue;
            m_report.repacked.push_back({relative, report});
            if (report.version) {
                const std::string path = relativeTo(report.version->path);
                std::error_code ec;
                // A version the keeping rule pruned right away has nothing to spread.
                if (path.empty() || !fs::is_regular_file(pathFromUtf8(fullPath(0, path)), ec))
                    continue;
                for (std::size_t place = 1; place < m_roots.size(); ++place) {
                    if (!available(place))
                        continue;
                    const HealStatus status = heal(path, 0, place);
                    if (!status.ok()) {
                        CopyFound found;
                        found.path = path;
                        found.kind = isVersionPath(path) ? CopyKind::Version : CopyKind::Archive;
                        found.missing = true;
                        found.problem = status.problem;
                        found.step = status.step;
                        found.error = status.error;
                        m_report.places[place].found.push_back(std::move(found));
                    }
                }
            }
        }
    }

    // Whether the folder was packed again into the archive that failed
    // (and not under a name of its own beside it).
    bool inPlace(const std::string& relative, const EntryReport& report) const
    {
        return report.packed() && relativeTo(report.archive) == relative;
    }

    std::string relativeTo(const std::string& full) const
    {
        const std::string prefix = childPath(m_roots[0], "");
        if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0)
            return {};
        return genericUtf8FromPath(pathFromUtf8(full.substr(prefix.size())));
    }

    // Packs the folders of `repack` again, the lock left to the packing.
    std::map<std::string, EntryReport> packAgain(const std::map<std::string, std::string>& repack)
    {
        std::vector<BackupEntry> entries;
        std::vector<std::string> paths;
        for (const auto& [relative, folder] : repack) {
            entries.push_back({static_cast<int>(entries.size()), folder});
            paths.push_back(relative);
            tell(VerifyPhase::Packing, 0, folder);
        }
        std::vector<std::string> mirrors;
        for (std::size_t place = 1; place < m_roots.size(); ++place)
            mirrors.push_back(m_report.places[place].folder);
        BackupOptions options;
        options.full = true;
        options.versions = m_request.versions;
        m_lock.release();
        const RunReport run =
            runBackup(entries, static_cast<int>(entries.size()), m_roots[0], {}, m_cancel, {}, mirrors, options);
        if (m_lock.acquire(m_roots[0]) == platform::RunLock::State::Busy) {
            // Another run took the folder in between: what is packed stays,
            // the mirrors get it with the next copy.
        }
        std::map<std::string, EntryReport> packed;
        for (const EntryReport& entry : run.entries) {
            if (entry.index >= 0 && static_cast<std::size_t>(entry.index) < paths.size())
                packed[paths[static_cast<std::size_t>(entry.index)]] = entry;
        }
        return packed;
    }

    // An archive or version that no place holds whole, with the dates it
    // takes away.
    LostCopy lostOf(const std::string& relative) const
    {
        const Item& item = m_items.at(relative);
        LostCopy lost;
        lost.path = relative;
        lost.kind = item.kind;
        for (const Copy& copy : item.copies) {
            if (copy.ours && lost.folder.empty()) {
                lost.folder = copy.folder;
                if (copy.date)
                    lost.dates = {*copy.date};
            }
        }
        std::error_code ec;
        if (item.kind == CopyKind::Archive) {
            lost.folderMissing = !lost.folder.empty() && !fs::is_directory(pathFromUtf8(lost.folder), ec);
            return lost;
        }
        // The kept dates of its archive, up to its own, that draw content
        // from it (or whose list cannot be read through it).
        if (lost.dates.empty())
            return lost;
        const std::int64_t own = lost.dates.front();
        const std::string top = std::string(kVersionsFolder) + "/";
        const auto slash = relative.find('/', top.size());
        if (slash == std::string::npos)
            return lost;
        const std::string archive = fullPath(0, relative.substr(slash + 1));
        const std::string version = lexical(fullPath(0, relative));
        std::set<std::int64_t> dates {own};
        for (const KeptDate& date : keptDates(m_roots[0], archive)) {
            if (date.current || date.state >= own)
                continue;
            StateOf state;
            if (stateAt(m_roots[0], archive, date.state, state)) {
                dates.insert(date.state);
                continue;
            }
            const bool draws = std::any_of(state.entries.begin(), state.entries.end(), [&](const StateEntry& entry) {
                return entry.archive && lexical(state.archives[*entry.archive]) == version;
            });
            if (draws || state.lost > 0)
                dates.insert(date.state);
        }
        lost.dates.assign(dates.begin(), dates.end());
        return lost;
    }

    static std::string lexical(const std::string& path) { return utf8FromPath(pathFromUtf8(path).lexically_normal()); }

    const VerifyRequest& m_request;
    const VerifyProgressFunction& m_progress;
    const std::atomic<bool>& m_cancel;
    VerifyReport m_report;
    std::vector<std::string> m_roots;  // by place, the backup folder first
    std::map<std::string, Item> m_items;
    platform::RunLock m_lock;
    std::uint64_t m_copiesDone = 0;
    std::uint64_t m_copiesTotal = 0;
    std::uint64_t m_bytesDone = 0;
    std::uint64_t m_bytesTotal = 0;
};

}  // namespace

std::uint64_t PlaceReport::count(CopyOutcome outcome) const
{
    return static_cast<std::uint64_t>(
        std::count_if(found.begin(), found.end(), [&](const CopyFound& f) { return f.outcome == outcome; }));
}

bool VerifyReport::nothingChecked() const
{
    return busy
           || std::all_of(places.begin(), places.end(), [](const PlaceReport& place) { return place.unavailable; });
}

bool VerifyReport::allWell() const
{
    if (busy || cancelled || !lost.empty())
        return false;
    return std::all_of(places.begin(), places.end(), [](const PlaceReport& place) {
        return !place.unavailable && place.failures.empty()
               && std::all_of(place.found.begin(), place.found.end(), [](const CopyFound& found) {
                      return found.outcome == CopyOutcome::Healed || found.outcome == CopyOutcome::Repacked;
                  });
    });
}

VerifyReport verifyCopies(const VerifyRequest& request, const VerifyProgressFunction& progress,
                          const std::atomic<bool>& cancel)
{
    return Verifier(request, progress, cancel).run();
}

}  // namespace salvenda::backup
