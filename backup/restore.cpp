#include "backup/restore.h"

#include "backup/archivereader.h"
#include "backup/backuprun.h"
#include "backup/deflatepiece.h"
#include "backup/folderwalk.h"
#include "backup/utf8.h"
#include "backup/windowsnames.h"
#include "platform/dirlisting.h"
#include "platform/fileaccess.h"
#include "platform/filecopy.h"
#include "platform/replacefile.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace salvenda::backup {

namespace {

namespace fs = std::filesystem;
using Condition = platform::SystemError::Condition;

// Thrown from a content sink to stop reading an entry.
struct StopReading { };

constexpr std::size_t kLinkMost = std::size_t(1) << 20;
// What the replacement's temporary name adds to a name:
// ".<name>.partial-XXXXXX".
constexpr std::size_t kTemporaryRoom = 16;

bool isDriveStep(const std::string& step)
{
    return step.size() >= 2 && step[1] == ':'
           && ((step[0] >= 'A' && step[0] <= 'Z') || (step[0] >= 'a' && step[0] <= 'z'));
}

std::vector<std::string> stepsOf(const std::string& name)
{
    std::vector<std::string> steps;
    std::string text = name;
    if (!text.empty() && text.back() == '/')
        text.pop_back();
    std::size_t start = 0;
    for (;;) {
        const std::size_t cut = text.find('/', start);
        steps.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos)
            break;
        start = cut + 1;
    }
    return steps;
}

// The length of `name` as the system counts it for its limit.
std::size_t nameLength(const std::string& name, const platform::PathRules& rules)
{
    if (!rules.nameInUtf16)
        return name.size();
    std::size_t units = 0;
    for (std::size_t at = 0; at < name.size();) {
        char32_t code = 0;
        const std::size_t length = utf8Sequence(name, at, code);
        units += length == 4 ? 2 : 1;
        at += length == 0 ? 1 : length;
    }
    return units;
}

// `name` cut to `limit` as the system counts it, at a character's end.
std::string cutTo(const std::string& name, std::size_t limit, const platform::PathRules& rules)
{
    std::string out;
    for (std::size_t at = 0; at < name.size();) {
        char32_t code = 0;
        std::size_t length = utf8Sequence(name, at, code);
        if (length == 0)
            length = 1;
        const std::string next = out + name.substr(at, length);
        if (nameLength(next, rules) > limit)
            break;
        out = next;
        at += length;
    }
    return out;
}

// Where the extension of `name` begins (its last dot, not a leading one);
// the name's end when it has none.
std::size_t extensionAt(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

std::string safeNameOf(const std::string& step, const platform::PathRules& rules)
{
    std::string out;
    const bool windows = rules.bothSeparators;
    for (std::size_t at = 0; at < step.size();) {
        char32_t code = 0;
        const std::size_t length = utf8Sequence(step, at, code);
        if (length == 0) {
            out += rules.nameInUtf16 ? '_' : step[at];
            ++at;
            continue;
        }
        const bool bad = windows && (code < 0x20 || std::string_view("<>:\"|?*").find(char(code)) != std::string::npos);
        out += bad ? std::string("_") : step.substr(at, length);
        at += length;
    }
    if (windows) {
        while (!out.empty() && (out.back() == '.' || out.back() == ' '))
            out.back() = '_';
        if (windowsNameFault(out) == WindowsNameFault::DeviceName)
            out = "_" + out;
    }
    if (nameLength(out, rules) > rules.nameLimit) {
        std::string extension = out.substr(extensionAt(out));
        if (nameLength(extension, rules) > 16)
            extension.clear();
        std::string stem = cutTo(out.substr(0, out.size() - extension.size()),
                                 rules.nameLimit - nameLength(extension, rules) - 1, rules);
        if (windows)
            while (!stem.empty() && (stem.back() == '.' || stem.back() == ' '))
                stem.back() = '_';
        out = stem + "~" + extension;
    }
    return out;
}

std::string joinPath(const std::string& folder, const std::string& name) { return childPath(folder, name); }

// A second name for a safe name already taken: "a_b~2.txt".
std::string numberedName(const std::string& name, int number)
{
    const std::size_t at = extensionAt(name);
    return name.substr(0, at) + "~" + std::to_string(number) + name.substr(at);
}

// The CRC-32 of the file at `path` (never through a link), when it reads.
bool fileCrc(const std::string& path, std::uint32_t& crc)
{
    platform::InputFile file;
    platform::NodeInfo info;
    if (file.open(path, info))
        return false;
    std::vector<std::byte> buffer(std::size_t(1) << 20);
    crc = 0;
    for (;;) {
        platform::SystemError error;
        const std::int64_t n = file.read(buffer.data(), buffer.size(), error);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        crc = crc32Of(buffer.data(), static_cast<std::size_t>(n), crc);
    }
}

// The readers of one thread: one per archive or version of the state,
// opened when first needed.
class Readers {
public:
    explicit Readers(const StateOf& state)
        : state_(state)
        , readers_(state.archives.size())
        , unreadable_(state.archives.size(), false)
        , errors_(state.archives.size())
    { }

    ArchiveReader* get(std::size_t archive, platform::SystemError& error)
    {
        if (unreadable_[archive]) {
            error = errors_[archive];
            return nullptr;
        }
        if (!readers_[archive]) {
            auto reader = std::make_unique<ArchiveReader>();
            if (!reader->openArchive(state_.archives[archive], errors_[archive])) {
                unreadable_[archive] = true;
                error = errors_[archive];
                return nullptr;
            }
            readers_[archive] = std::move(reader);
        }
        return readers_[archive].get();
    }

private:
    const StateOf& state_;
    std::vector<std::unique_ptr<ArchiveReader>> readers_;
    std::vector<bool> unreadable_;
    std::vector<platform::SystemError> errors_;
};

// A file whose place and answer are decided, to be written.
struct FileJob {
    std::size_t order = 0;  // its place among the chosen entries
    const StateEntry* entry = nullptr;
    std::string path;
    bool replacing = false;
    bool keptBoth = false;
};

// What the report gets, in the chosen entries' order whatever thread
// wrote them.
template <typename T> struct Ordered {
    std::size_t order = 0;
    T item;
};

template <typename T> void putInOrder(std::vector<Ordered<T>>& from, std::vector<T>& to)
{
    std::stable_sort(from.begin(), from.end(),
                     [](const Ordered<T>& a, const Ordered<T>& b) { return a.order < b.order; });
    for (Ordered<T>& one : from)
        to.push_back(std::move(one.item));
}

// The whole of one restore. On the calling thread and in the entries'
// order, every entry's place is decided: safe names, the folders made, the
// links written, what is already there, the conflict answer (asked once).
// Meanwhile the files' contents are written by several threads, each with
// its own readers, taking runs of consecutive files as they are decided, so
// that each reads its archives forward.
class Restorer {
public:
    Restorer(const RestoreRequest& request, const RestoreProgressFunction& progress, const std::atomic<bool>& cancel,
             RestoreReport& report)
        : request_(request)
        , progressFunction_(progress)
        , cancel_(cancel)
        , report_(report)
        , fileRules_(request.rules)
    {
        fileRules_.nameLimit -= std::min(fileRules_.nameLimit, kTemporaryRoom);
    }

    void run();

private:
    bool selected(const std::string& name, std::vector<bool>& matched) const;
    std::string usedKey(const std::string& path) const
    {
        return request_.rules.ignoreCase ? windowsUpperCase(path) : path;
    }
    // The target of entry `name`, its safe names chosen, and in `chain` the
    // folders below the root that hold it, outermost first.
    std::string targetOf(const std::string& name, bool folder, std::vector<std::string>& chain);
    // Makes sure every folder of `chain` is a real folder, making the
    // missing ones.
    platform::SystemError ensureFolders(const std::vector<std::string>& chain);
    // `listed`: the folder's own entry, whose permission bits and time a
    // folder made now gets at the end.
    platform::SystemError ensureFolder(const std::string& path, const ListedEntry* listed);
    ConflictAnswer answer();
    void fail(std::size_t order, const StateEntry& entry, const std::string& path, RestoreFailure cause,
              platform::SystemError error = {});
    // Decides entry `order`'s place; a file left to write is added to jobs_.
    void planEntry(std::size_t order, const StateEntry& entry, const std::string& path,
                   const std::vector<std::string>& chain);
    // Adds a file to write to jobs_, and hands the writing threads the run
    // it closes.
    void queueFile(FileJob job);
    // Hands the writing threads the files queued since the last run.
    void publishRun();
    // One writing thread: takes the runs as they are handed over, until the
    // planning ended and none is left.
    void writeRuns(Readers& readers);
    void updateProgress();
    void writeFile(const FileJob& job, Readers& readers, std::uint64_t& bytesDone);
    void tell();

    const RestoreRequest& request_;
    const RestoreProgressFunction& progressFunction_;
    const std::atomic<bool>& cancel_;
    RestoreReport& report_;
    // The rules for a file's or link's own name: it is written under its
    // temporary name first, which is longer.
    platform::PathRules fileRules_;
    StateOf state_;
    std::optional<ConflictAnswer> answer_;
    // Archive prefixes ("Documentos/a:b/") and the paths they were given.
    std::unordered_map<std::string, std::string> mapped_;
    std::unordered_set<std::string> used_;
    std::unordered_set<std::string> folders_;  // checked to be real folders
    std::vector<std::pair<std::string, const ListedEntry*>> madeFolders_;  // in the order made
    std::unordered_map<std::string, std::size_t> made_;  // where in madeFolders_
    std::unique_ptr<Readers> readers_;  // the calling thread's, for links
    // The files to write, in the entries' order; room for every entry is
    // made first, so that the writing threads read them while more are
    // added.
    std::vector<FileJob> jobs_;
    std::size_t runStart_ = 0;  // the first file of the run being queued
    std::uint64_t runBytes_ = 0;  // its bytes so far
    RestoreProgress progress_;
    std::uint64_t plannedEntries_ = 0;  // entries decided that leave no file to write
    std::uint64_t plannedBytes_ = 0;  // their bytes
    bool flushAtEnd_ = false;  // files were written without their own flush

    // Runs of consecutive files, about this much data each.
    static constexpr std::uint64_t kRunBytes = std::uint64_t(4) << 20;
    static constexpr std::size_t kRunFiles = 64;
    // The runs handed to the writing threads, under planMutex_.
    std::mutex planMutex_;
    std::condition_variable published_;
    std::vector<std::size_t> runEnds_;  // where each run ends in jobs_
    std::size_t nextRun_ = 0;  // the next run a thread takes
    bool planned_ = false;  // no more runs come
    bool stopWriting_ = false;  // a thread failed: the others stop too

    // Shared with the writing threads, under mutex_.
    std::mutex mutex_;
    std::vector<Ordered<RestoreFailed>> failed_;
    std::vector<Ordered<RestorePlaced>> replaced_;
    std::vector<Ordered<RestorePlaced>> keptBoth_;
    std::vector<Ordered<std::string>> lost_;
    std::string writing_;  // the name of an entry being written
    std::atomic<std::uint64_t> bytesWritten_ {0};  // content bytes read by the writing threads
    std::atomic<std::uint64_t> filesWritten_ {0};  // files done by them, written or not
    std::atomic<std::uint64_t> restored_ {0};
    std::atomic<std::uint64_t> restoredBytes_ {0};
    std::atomic<bool> cancelled_ {false};
    std::exception_ptr thrown_;  // what a writing thread threw, for the caller
};

bool Restorer::selected(const std::string& name, std::vector<bool>& matched) const
{
    if (request_.selection.empty())
        return true;
    bool any = false;
    for (std::size_t i = 0; i < request_.selection.size(); ++i) {
        std::string base = request_.selection[i];
        if (!base.empty() && base.back() == '/')
            base.pop_back();
        if (base.empty())
            continue;
        if (name == base || name.compare(0, base.size() + 1, base + "/") == 0) {
            matched[i] = true;
            any = true;
        }
    }
    return any;
}
std::string Restorer::targetOf(const std::string& name, bool folder, std::vector<std::string>& chain)
{
    const std::vector<std::string> steps = stepsOf(name);
    std::string prefix;
    std::string path = report_.root;
    chain.clear();
    for (std::size_t k = 0; k < steps.size(); ++k) {
        if (k > 0)
            chain.push_back(path);
        prefix += steps[k];
        if (k + 1 < steps.size() || folder)
            prefix += '/';
        const auto found = mapped_.find(prefix);
        if (found != mapped_.end()) {
            path = found->second;
            continue;
        }
        std::string safe;
        const bool written = k + 1 == steps.size() && !folder;
        const NameProblem problem = nameProblem(steps[k], written ? fileRules_ : request_.rules, &safe);
        std::string next = joinPath(path, steps[k]);
        if (problem != NameProblem::None) {
            next = joinPath(path, safe);
            for (int number = 2; used_.count(usedKey(next)) && number < 10000; ++number)
                next = joinPath(path, numberedName(safe, number));
            used_.insert(usedKey(next));
            report_.renamed.push_back({prefix, next, problem});
        }
        mapped_.emplace(prefix, next);
        path = next;
    }
    return path;
}

platform::SystemError Restorer::ensureFolder(const std::string& path, const ListedEntry* listed)
{
    if (folders_.count(path)) {
        // Made on the way to an entry before its own came.
        if (const auto found = made_.find(path); listed && found != made_.end())
            madeFolders_[found->second].second = listed;
        return {};
    }
    platform::SystemError error;
    const platform::NodeInfo node = platform::examineNode(path, error);
    if (node.type == platform::NodeType::Missing && error.is(Condition::NotFound)) {
        std::error_code ec;
        if (!fs::create_directory(pathFromUtf8(path), ec) && ec)
            return platform::SystemError::fromErrorCode(ec, path);
        // Made now: still looked at, in case something else took the name.
        const platform::NodeInfo made = platform::examineNode(path, error);
        if (error)
            return error;
        if (made.type != platform::NodeType::Folder)
            return platform::SystemError::of(
                made.type == platform::NodeType::Link ? Condition::IsLink : Condition::NotAFolder, path);
        ++report_.foldersMade;
        made_.emplace(path, madeFolders_.size());
        madeFolders_.emplace_back(path, listed);
    } else if (error) {
        return error;
    } else if (node.type == platform::NodeType::Link) {
        return platform::SystemError::of(Condition::IsLink, path);
    } else if (node.type != platform::NodeType::Folder) {
        return platform::SystemError::of(Condition::NotAFolder, path);
    }
    folders_.insert(path);
    return {};
}

platform::SystemError Restorer::ensureFolders(const std::vector<std::string>& chain)
{
    for (const std::string& folder : chain) {
        if (platform::SystemError error = ensureFolder(folder, nullptr))
            return error;
    }
    return {};
}

ConflictAnswer Restorer::answer()
{
    if (!answer_) {
        ConflictAnswer given = request_.conflicts;
        if (given == ConflictAnswer::Ask)
            given = request_.ask ? request_.ask() : ConflictAnswer::Skip;
        if (given == ConflictAnswer::Ask)
            given = ConflictAnswer::Skip;
        answer_ = given;
        report_.answer = given;
    }
    return *answer_;
}

void Restorer::fail(std::size_t order, const StateEntry& entry, const std::string& path, RestoreFailure cause,
                    platform::SystemError error)
{
    std::lock_guard lock(mutex_);
    failed_.push_back({order, {entry.listed.name, path, cause, std::move(error), NameProblem::None}});
}

void Restorer::tell()
{
    if (progressFunction_)
        progressFunction_(progress_);
}

void Restorer::planEntry(std::size_t order, const StateEntry& entry, const std::string& plainPath,
                         const std::vector<std::string>& chain)
{
    const ListedEntry& listed = entry.listed;
    if (listed.type == ListedType::Folder) {
        if (platform::SystemError error = ensureFolders(chain))
            return fail(order, entry, plainPath, RestoreFailure::System, std::move(error));
        if (platform::SystemError error = ensureFolder(plainPath, &listed))
            return fail(order, entry, plainPath, RestoreFailure::System, std::move(error));
        return;
    }
    if (!entry.archive) {
        lost_.push_back({order, listed.name});
        return;
    }
    const bool link = listed.type == ListedType::Link;
    if (platform::SystemError error = ensureFolders(chain))
        return fail(order, entry, plainPath, RestoreFailure::System, std::move(error));

    std::string linkTarget;
    if (link) {
        platform::SystemError openError;
        ArchiveReader* reader = readers_->get(*entry.archive, openError);
        if (!reader)
            return fail(order, entry, plainPath, RestoreFailure::Unreadable, std::move(openError));
        if (!reader->readContent(entry.entry, linkTarget, kLinkMost))
            return fail(order, entry, plainPath, RestoreFailure::Damaged);
    }

    // Is the same content there already?
    const auto sameAs = [&](const std::string& path, platform::NodeInfo& node, platform::SystemError& error) {
        node = platform::examineNode(path, error);
        if (error)
            return false;
        if (link) {
            std::string there;
            return node.type == platform::NodeType::Link && !platform::readLinkTarget(path, there)
                   && there == linkTarget;
        }
        std::uint32_t crc = 0;
        return node.type == platform::NodeType::Regular && node.size == listed.size && fileCrc(path, crc)
               && crc == listed.crc;
    };
    std::string path = plainPath;
    platform::NodeInfo node;
    platform::SystemError error;
    if (sameAs(path, node, error)) {
        ++report_.identical;
        return;
    }
    if (error && !error.is(Condition::NotFound))
        return fail(order, entry, path, RestoreFailure::System, std::move(error));
    if (node.type == platform::NodeType::Folder)
        return fail(order, entry, path, RestoreFailure::System, platform::SystemError::of(Condition::IsAFolder, path));
    bool replacing = false;
    bool keptBoth = false;
    if (node.type != platform::NodeType::Missing) {
        switch (answer()) {
        case ConflictAnswer::Skip:
        case ConflictAnswer::Ask:
            ++report_.skipped;
            return;
        case ConflictAnswer::Replace:
            if (!request_.toTrash)
                return fail(order, entry, path, RestoreFailure::NoTrash);
            replacing = true;
            break;
        case ConflictAnswer::KeepBoth: {
            const fs::path plain = pathFromUtf8(plainPath);
            const std::string folder = utf8FromPath(plain.parent_path());
            const std::string dated = nameWithDate(utf8FromPath(plain.filename()), datedFolderName(state_.state));
            bool found = false;
            for (int number = 1; number < 1000 && !found; ++number) {
                path = joinPath(folder, number == 1 ? dated : numberedName(dated, number));
                // Another entry's name, or another copy's: taken, although
                // the files are only written later.
                if (used_.count(usedKey(path)))
                    continue;
                if (sameAs(path, node, error)) {
                    ++report_.identical;
                    return;
                }
                found = node.type == platform::NodeType::Missing && error.is(Condition::NotFound);
            }
            if (!found)
                return fail(order, entry, path, RestoreFailure::System,
                            platform::SystemError::of(Condition::AlreadyExists, path));
            used_.insert(usedKey(path));
            keptBoth = true;
            break;
        }
        }
    }
    if (platform::SystemError tooLong = platform::checkPathLength(path))
        return fail(order, entry, path, RestoreFailure::System, std::move(tooLong));

    if (!link)
        return queueFile({order, &entry, std::move(path), replacing, keptBoth});
    platform::PendingLink pending;
    if (platform::SystemError linkError = pending.create(path, linkTarget, listed.mtime))
        return fail(order, entry, path,
                    linkError.is(Condition::NotSupported) ? RestoreFailure::LinkUnsupported : RestoreFailure::System,
                    std::move(linkError));
    if (replacing) {
        if (platform::SystemError trashError = request_.toTrash(path))
            return fail(order, entry, path, RestoreFailure::NotTrashed, std::move(trashError));
    }
    if (platform::SystemError commitError = pending.commit())
        return fail(order, entry, path, RestoreFailure::System, std::move(commitError));
    ++report_.restored;
    report_.bytes += listed.size;
    std::lock_guard lock(mutex_);
    if (replacing)
        replaced_.push_back({order, {listed.name, path}});
    if (keptBoth)
        keptBoth_.push_back({order, {listed.name, path}});
}

void Restorer::writeFile(const FileJob& job, Readers& readers, std::uint64_t& bytesDone)
{
    const StateEntry& entry = *job.entry;
    const ListedEntry& listed = entry.listed;
    const std::string& path = job.path;
    platform::SystemError openError;
    ArchiveReader* reader = readers.get(*entry.archive, openError);
    if (!reader)
        return fail(job.order, entry, path, RestoreFailure::Unreadable, std::move(openError));
    platform::ReplaceFile file;
    file.durable = job.replacing;
    if (platform::SystemError createError = file.create(path))
        return fail(job.order, entry, path, RestoreFailure::System, std::move(createError));
    platform::SystemError writeError;
    bool whole = false;
    try {
        whole = reader->readEntry(entry.entry, {}, [&](const std::byte* data, std::size_t size) {
            if (cancel_.load(std::memory_order_relaxed))
                throw StopReading {};
            if ((writeError = file.write(data, size)))
                throw StopReading {};
            bytesDone += size;
            bytesWritten_.fetch_add(size, std::memory_order_relaxed);
        });
    } catch (const StopReading&) {
        whole = false;
    }
    if (writeError)
        return fail(job.order, entry, path, RestoreFailure::System, std::move(writeError));
    if (cancel_.load(std::memory_order_relaxed)) {
        cancelled_ = true;
        return;
    }
    if (!whole)
        return fail(job.order, entry, path, RestoreFailure::Damaged);
    if (platform::SystemError timeError = file.setModificationTime(listed.mtime))
        return fail(job.order, entry, path, RestoreFailure::System, std::move(timeError));
    // A file system without permission bits (FAT, some shares) refuses
    // them, which loses nothing.
    file.setPermissions(listed.permissions);
    if (job.replacing) {
        // Right before the restored copy takes the current file's name.
        platform::SystemError trashError;
        {
            std::lock_guard lock(mutex_);
            trashError = request_.toTrash(path);
        }
        if (trashError)
            return fail(job.order, entry, path, RestoreFailure::NotTrashed, std::move(trashError));
    }
    if (platform::SystemError commitError = file.commit(); commitError && !file.replaced())
        return fail(job.order, entry, path, RestoreFailure::System, std::move(commitError));
    restored_.fetch_add(1, std::memory_order_relaxed);
    restoredBytes_.fetch_add(listed.size, std::memory_order_relaxed);
    if (job.replacing || job.keptBoth) {
        std::lock_guard lock(mutex_);
        (job.replacing ? replaced_ : keptBoth_).push_back({job.order, {listed.name, path}});
    }
}

void Restorer::queueFile(FileJob job)
{
    // A file that replaces nothing is made durable with all the others at
    // the end (one flush of the file system, not two a file); one that
    // replaces the user's current file is flushed before it does.
    flushAtEnd_ = flushAtEnd_ || !job.replacing;
    runBytes_ += job.entry->listed.size;
    jobs_.push_back(std::move(job));  // room was made for every entry: nothing moves
    if (runBytes_ >= kRunBytes || jobs_.size() - runStart_ >= kRunFiles)
        publishRun();
}

void Restorer::publishRun()
{
    if (jobs_.size() == runStart_)
        return;
    {
        std::lock_guard lock(planMutex_);
        runEnds_.push_back(jobs_.size());
    }
    runStart_ = jobs_.size();
    runBytes_ = 0;
    published_.notify_one();
}

void Restorer::writeRuns(Readers& readers)
{
    try {
        for (;;) {
            std::size_t begin = 0;
            std::size_t end = 0;
            {
                std::unique_lock lock(planMutex_);
                published_.wait(lock, [this] { return stopWriting_ || nextRun_ < runEnds_.size() || planned_; });
                if (stopWriting_ || nextRun_ >= runEnds_.size())
                    return;
                begin = nextRun_ == 0 ? 0 : runEnds_[nextRun_ - 1];
                end = runEnds_[nextRun_];
                ++nextRun_;
            }
            for (std::size_t i = begin; i < end; ++i) {
                if (cancel_.load(std::memory_order_relaxed)) {
                    cancelled_ = true;
                    return;
                }
                const FileJob& job = jobs_[i];
                {
                    std::lock_guard lock(mutex_);
                    writing_ = job.entry->listed.name;
                }
                // Progress counts the whole entry once it is done, written
                // or not.
                std::uint64_t bytesDone = 0;
                writeFile(job, readers, bytesDone);
                bytesWritten_.fetch_add(job.entry->listed.size - std::min(bytesDone, job.entry->listed.size),
                                        std::memory_order_relaxed);
                filesWritten_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            if (!thrown_)
                thrown_ = std::current_exception();
        }
        cancelled_ = true;
        std::lock_guard lock(planMutex_);
        stopWriting_ = true;
        published_.notify_all();
    }
}

void Restorer::updateProgress()
{
    progress_.entriesDone = plannedEntries_ + filesWritten_.load();
    progress_.bytesDone = plannedBytes_ + bytesWritten_.load();
    std::lock_guard lock(mutex_);
    if (!writing_.empty())
        progress_.name = writing_;
}

void Restorer::run()
{
    report_.root = request_.destination ? *request_.destination : originalPlace(request_.folder);
    if (auto fault = stateAt(request_.place, request_.archive, request_.state, state_)) {
        const std::vector<KeptDate> dates = keptDates(request_.place, request_.archive);
        report_.noSuchDate = std::none_of(dates.begin(), dates.end(),
                                          [&](const KeptDate& date) { return date.state == request_.state; });
        report_.fault = std::move(fault);
        return;
    }
    if (platform::SystemError error = platform::examineFolder(report_.root)) {
        report_.destinationError = std::move(error);
        return;
    }
    if (platform::SystemError error = platform::checkCanCreateIn(report_.root)) {
        report_.destinationError = std::move(error);
        return;
    }
    readers_ = std::make_unique<Readers>(state_);

    std::vector<bool> matched(request_.selection.size(), false);
    std::vector<const StateEntry*> chosen;
    for (const StateEntry& entry : state_.entries) {
        if (!selected(entry.listed.name, matched))
            continue;
        chosen.push_back(&entry);
        if (entry.listed.type != ListedType::Folder)
            progress_.bytesTotal += entry.listed.size;
    }
    for (std::size_t i = 0; i < matched.size(); ++i) {
        if (!matched[i])
            report_.unmatched.push_back(request_.selection[i]);
    }
    progress_.entriesTotal = chosen.size();

    // Every name written as it is keeps its target: safe names go around them.
    for (const StateEntry& entry : state_.entries) {
        if (entryNameProblem(entry.listed.name, request_.rules) != NameProblem::None)
            continue;
        std::string path = report_.root;
        for (const std::string& step : stepsOf(entry.listed.name))
            path = joinPath(path, step);
        used_.insert(usedKey(path));
    }

    // The writing threads start at once and take the runs of files as the
    // places are decided here; the progress is told from here, counting
    // the entries decided that leave no file to write and the files written.
    jobs_.reserve(chosen.size());
    runEnds_.reserve(chosen.size() + 1);
    const unsigned threads = static_cast<unsigned>(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8));
    std::vector<std::unique_ptr<Readers>> readers;
    for (unsigned i = 0; i < threads; ++i)
        readers.push_back(std::make_unique<Readers>(state_));
    std::atomic<unsigned> running {threads};
    std::mutex doneMutex;
    std::condition_variable done;
    {
        std::vector<std::jthread> pool;
        for (unsigned i = 0; i < threads; ++i) {
            pool.emplace_back([&, mine = readers[i].get()] {
                writeRuns(*mine);
                std::lock_guard lock(doneMutex);
                --running;
                done.notify_all();
            });
        }
        // However the planning ends (an exception included), the writers
        // are told that no more runs come before they are joined.
        struct PlanningEnd {
            Restorer& restorer;
            ~PlanningEnd()
            {
                {
                    std::lock_guard lock(restorer.planMutex_);
                    restorer.planned_ = true;
                }
                restorer.published_.notify_all();
            }
        };
        {
            PlanningEnd planningEnd {*this};
            for (std::size_t order = 0; order < chosen.size(); ++order) {
                const StateEntry& entry = *chosen[order];
                if (cancel_.load(std::memory_order_relaxed)) {
                    report_.cancelled = true;
                    break;
                }
                const std::size_t jobsBefore = jobs_.size();
                const NameProblem problem = entryNameProblem(entry.listed.name, request_.rules);
                if (refusesEntry(problem)) {
                    std::lock_guard lock(mutex_);
                    failed_.push_back({order, {entry.listed.name, {}, RestoreFailure::Refused, {}, problem}});
                } else {
                    std::vector<std::string> chain;
                    const std::string path =
                        targetOf(entry.listed.name, entry.listed.type == ListedType::Folder, chain);
                    planEntry(order, entry, path, chain);
                }
                if (jobs_.size() == jobsBefore) {
                    ++plannedEntries_;
                    if (entry.listed.type != ListedType::Folder)
                        plannedBytes_ += entry.listed.size;
                }
                updateProgress();
                progress_.name = entry.listed.name;
                tell();
            }
            publishRun();
        }
        std::unique_lock lock(doneMutex);
        while (running > 0) {
            done.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            updateProgress();
            tell();
            lock.lock();
        }
        updateProgress();
    }
    if (thrown_)
        std::rethrow_exception(thrown_);
    report_.restored += restored_;
    report_.bytes += restoredBytes_;
    report_.cancelled = report_.cancelled || cancelled_;

    // Deepest first, once nothing more goes into them. A system without
    // permission bits or folder times refuses them, which loses nothing.
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) {
        if (!it->second)
            continue;
        platform::setFolderTime(it->first, it->second->mtime);
        platform::setFolderPermissions(it->first, it->second->permissions);
    }
    putInOrder(failed_, report_.failed);
    putInOrder(replaced_, report_.replaced);
    putInOrder(keptBoth_, report_.keptBoth);
    putInOrder(lost_, report_.lost);
    if (flushAtEnd_) {
        if (platform::SystemError error = platform::flushFileSystem(report_.root))
            report_.failed.push_back({{}, report_.root, RestoreFailure::System, std::move(error), NameProblem::None});
    }
    tell();
}

}  // namespace

bool refusesEntry(NameProblem problem)
{
    switch (problem) {
    case NameProblem::Absolute:
    case NameProblem::Drive:
    case NameProblem::DotStep:
    case NameProblem::EmptyStep:
    case NameProblem::Nul:
    case NameProblem::Backslash:
        return true;
    default:
        return false;
    }
}

NameProblem nameProblem(const std::string& step, const platform::PathRules& rules, std::string* safe)
{
    if (safe)
        safe->clear();
    if (step.empty())
        return NameProblem::EmptyStep;
    if (step == "." || step == "..")
        return NameProblem::DotStep;
    if (step.find('\0') != std::string::npos)
        return NameProblem::Nul;
    if (rules.bothSeparators && step.find('\\') != std::string::npos)
        return NameProblem::Backslash;
    NameProblem problem = NameProblem::None;
    if (rules.nameInUtf16 && !isValidUtf8(step))
        problem = NameProblem::NotUtf8;
    if (problem == NameProblem::None && rules.bothSeparators) {
        switch (windowsNameFault(step)) {
        case WindowsNameFault::ReservedCharacter:
            problem = NameProblem::ReservedCharacter;
            break;
        case WindowsNameFault::ControlCharacter:
            problem = NameProblem::ControlCharacter;
            break;
        case WindowsNameFault::TrailingDotOrSpace:
            problem = NameProblem::TrailingDotOrSpace;
            break;
        case WindowsNameFault::DeviceName:
            problem = NameProblem::DeviceName;
            break;
        default:
            break;
        }
    }
    if (problem == NameProblem::None && nameLength(step, rules) > rules.nameLimit)
        problem = NameProblem::TooLong;
    if (problem != NameProblem::None && safe)
        *safe = safeNameOf(step, rules);
    return problem;
}

NameProblem entryNameProblem(const std::string& name, const platform::PathRules& rules)
{
    if (name.empty() || name == "/")
        return NameProblem::EmptyStep;
    if (name.front() == '/' || (rules.bothSeparators && name.front() == '\\'))
        return NameProblem::Absolute;
    const std::vector<std::string> steps = stepsOf(name);
    if (rules.bothSeparators && isDriveStep(steps.front()))
        return NameProblem::Drive;
    NameProblem first = NameProblem::None;
    for (const std::string& step : steps) {
        const NameProblem problem = nameProblem(step, rules);
        if (refusesEntry(problem))
            return problem;
        if (first == NameProblem::None)
            first = problem;
    }
    return first;
}

std::string nameWithDate(const std::string& name, const std::string& date)
{
    const std::size_t at = extensionAt(name);
    return name.substr(0, at) + " (" + date + ")" + name.substr(at);
}

std::string originalPlace(const std::string& folder)
{
    if (archiveTopName(folder).empty())
        return folder;
    fs::path path = pathFromUtf8(folder).lexically_normal();
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();  // a trailing separator
    return utf8FromPath(path.parent_path());
}

RestoreReport restoreState(const RestoreRequest& request, const RestoreProgressFunction& progress,
                           const std::atomic<bool>& cancel)
{
    RestoreReport report;
    Restorer(request, progress, cancel, report).run();
    return report;
}

std::optional<ArchiveSource> findArchive(const std::string& folder, const std::string& backupFolder,
                                         const std::vector<std::string>& mirrors)
{
    for (int place = -1; place < static_cast<int>(mirrors.size()); ++place) {
        const std::string& where = place < 0 ? backupFolder : mirrors[static_cast<std::size_t>(place)];
        if (where.empty())
            continue;
        if (const std::optional<std::string> archive = archiveOfFolder(folder, where))
            return ArchiveSource {where, *archive, place};
    }
    return std::nullopt;
}

}  // namespace salvenda::backup
