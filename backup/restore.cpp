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
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace salvenda::backup {

namespace {

namespace fs = std::filesystem;
using Condition = platform::SystemError::Condition;

// Thrown from a content sink to stop reading an entry.
struct StopReading { };

constexpr std::size_t kLinkMost = std::size_t(1) << 20;
constexpr std::uint64_t kProgressStep = std::uint64_t(8) << 20;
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

// The whole of one restore.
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
    platform::SystemError ensureFolder(const std::string& path, std::optional<std::uint32_t> permissions);
    ConflictAnswer answer();
    void fail(const StateEntry& entry, const std::string& path, RestoreFailure cause, platform::SystemError error = {});
    ArchiveReader* readerFor(std::size_t archive, platform::SystemError& error);
    void restoreEntry(const StateEntry& entry, const std::string& path, const std::vector<std::string>& chain);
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
    std::vector<std::pair<std::string, std::uint32_t>> madeFolders_;
    std::vector<std::unique_ptr<ArchiveReader>> readers_;
    std::vector<bool> unreadable_;
    std::vector<platform::SystemError> openErrors_;
    RestoreProgress progress_;
    std::uint64_t toldBytes_ = 0;
    bool flushAtEnd_ = false;  // files were written without their own flush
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

platform::SystemError Restorer::ensureFolder(const std::string& path, std::optional<std::uint32_t> permissions)
{
    if (folders_.count(path))
        return {};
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
        if (permissions)
            madeFolders_.emplace_back(path, *permissions);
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
        if (platform::SystemError error = ensureFolder(folder, std::nullopt))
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

void Restorer::fail(const StateEntry& entry, const std::string& path, RestoreFailure cause, platform::SystemError error)
{
    report_.failed.push_back({entry.listed.name, path, cause, std::move(error), NameProblem::None});
}

ArchiveReader* Restorer::readerFor(std::size_t archive, platform::SystemError& error)
{
    if (readers_.empty()) {
        readers_.resize(state_.archives.size());
        unreadable_.assign(state_.archives.size(), false);
        openErrors_.resize(state_.archives.size());
    }
    if (unreadable_[archive]) {
        error = openErrors_[archive];
        return nullptr;
    }
    if (!readers_[archive]) {
        auto reader = std::make_unique<ArchiveReader>();
        if (!reader->openArchive(state_.archives[archive], openErrors_[archive])) {
            unreadable_[archive] = true;
            error = openErrors_[archive];
            return nullptr;
        }
        readers_[archive] = std::move(reader);
    }
    return readers_[archive].get();
}

void Restorer::tell()
{
    if (progressFunction_)
        progressFunction_(progress_);
}

void Restorer::restoreEntry(const StateEntry& entry, const std::string& plainPath,
                            const std::vector<std::string>& chain)
{
    const ListedEntry& listed = entry.listed;
    if (listed.type == ListedType::Folder) {
        if (platform::SystemError error = ensureFolders(chain))
            return fail(entry, plainPath, RestoreFailure::System, std::move(error));
        if (platform::SystemError error = ensureFolder(plainPath, listed.permissions))
            return fail(entry, plainPath, RestoreFailure::System, std::move(error));
        return;
    }
    if (!entry.archive) {
        report_.lost.push_back(listed.name);
        return;
    }
    const bool link = listed.type == ListedType::Link;
    if (platform::SystemError error = ensureFolders(chain))
        return fail(entry, plainPath, RestoreFailure::System, std::move(error));

    platform::SystemError openError;
    ArchiveReader* reader = readerFor(*entry.archive, openError);
    if (!reader)
        return fail(entry, plainPath, RestoreFailure::Unreadable, std::move(openError));
    std::string linkTarget;
    if (link && !reader->readContent(entry.entry, linkTarget, kLinkMost))
        return fail(entry, plainPath, RestoreFailure::Damaged);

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
        return fail(entry, path, RestoreFailure::System, std::move(error));
    if (node.type == platform::NodeType::Folder)
        return fail(entry, path, RestoreFailure::System, platform::SystemError::of(Condition::IsAFolder, path));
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
                return fail(entry, path, RestoreFailure::NoTrash);
            replacing = true;
            break;
        case ConflictAnswer::KeepBoth: {
            const fs::path plain = pathFromUtf8(plainPath);
            const std::string folder = utf8FromPath(plain.parent_path());
            const std::string dated = nameWithDate(utf8FromPath(plain.filename()), datedFolderName(state_.state));
            bool found = false;
            for (int number = 1; number < 1000 && !found; ++number) {
                path = joinPath(folder, number == 1 ? dated : numberedName(dated, number));
                if (sameAs(path, node, error)) {
                    ++report_.identical;
                    return;
                }
                found = node.type == platform::NodeType::Missing && error.is(Condition::NotFound);
            }
            if (!found)
                return fail(entry, path, RestoreFailure::System,
                            platform::SystemError::of(Condition::AlreadyExists, path));
            keptBoth = true;
            break;
        }
        }
    }
    if (platform::SystemError tooLong = platform::checkPathLength(path))
        return fail(entry, path, RestoreFailure::System, std::move(tooLong));

    // Takes the current file away right before the new one takes its place.
    const auto trash = [&]() -> bool {
        if (!replacing)
            return true;
        if (platform::SystemError trashError = request_.toTrash(path)) {
            fail(entry, path, RestoreFailure::NotTrashed, std::move(trashError));
            return false;
        }
        return true;
    };
    if (link) {
        platform::PendingLink pending;
        if (platform::SystemError linkError = pending.create(path, linkTarget, listed.mtime))
            return fail(entry, path,
                        linkError.is(Condition::NotSupported) ? RestoreFailure::LinkUnsupported
                                                              : RestoreFailure::System,
                        std::move(linkError));
        if (!trash())
            return;
        if (platform::SystemError commitError = pending.commit())
            return fail(entry, path, RestoreFailure::System, std::move(commitError));
    } else {
        platform::ReplaceFile file;
        // A file that replaces nothing is made durable with all the others
        // at the end (one flush of the file system, not two a file); one
        // that replaces the user's current file is flushed before it does.
        file.durable = replacing;
        flushAtEnd_ = flushAtEnd_ || !replacing;
        if (platform::SystemError createError = file.create(path))
            return fail(entry, path, RestoreFailure::System, std::move(createError));
        platform::SystemError writeError;
        bool whole = false;
        try {
            whole = reader->readEntry(entry.entry, {}, [&](const std::byte* data, std::size_t size) {
                if (cancel_.load(std::memory_order_relaxed))
                    throw StopReading {};
                if ((writeError = file.write(data, size)))
                    throw StopReading {};
                progress_.bytesDone += size;
                if (progress_.bytesDone - toldBytes_ >= kProgressStep) {
                    toldBytes_ = progress_.bytesDone;
                    tell();
                }
            });
        } catch (const StopReading&) {
            whole = false;
        }
        if (writeError)
            return fail(entry, path, RestoreFailure::System, std::move(writeError));
        if (cancel_.load(std::memory_order_relaxed)) {
            report_.cancelled = true;
            return;
        }
        if (!whole)
            return fail(entry, path, RestoreFailure::Damaged);
        if (platform::SystemError timeError = file.setModificationTime(listed.mtime))
            return fail(entry, path, RestoreFailure::System, std::move(timeError));
        // A file system without permission bits (FAT, some shares) refuses
        // them, which loses nothing.
        file.setPermissions(listed.permissions);
        if (!trash())
            return;
        if (platform::SystemError commitError = file.commit(); commitError && !file.replaced())
            return fail(entry, path, RestoreFailure::System, std::move(commitError));
    }
    ++report_.restored;
    report_.bytes += listed.size;
    if (replacing)
        report_.replaced.push_back({listed.name, path});
    if (keptBoth)
        report_.keptBoth.push_back({listed.name, path});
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

    for (const StateEntry* entry : chosen) {
        if (cancel_.load(std::memory_order_relaxed)) {
            report_.cancelled = true;
            break;
        }
        progress_.name = entry->listed.name;
        tell();
        const std::uint64_t bytesBefore = progress_.bytesDone;
        const NameProblem problem = entryNameProblem(entry->listed.name, request_.rules);
        if (refusesEntry(problem)) {
            report_.failed.push_back({entry->listed.name, {}, RestoreFailure::Refused, {}, problem});
        } else {
            std::vector<std::string> chain;
            const std::string path = targetOf(entry->listed.name, entry->listed.type == ListedType::Folder, chain);
            restoreEntry(*entry, path, chain);
        }
        if (report_.cancelled)
            break;
        ++progress_.entriesDone;
        progress_.bytesDone = bytesBefore + (entry->listed.type == ListedType::Folder ? 0 : entry->listed.size);
    }
    // Deepest first, once nothing more goes into them.
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it)
        platform::setFolderPermissions(it->first, it->second);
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
