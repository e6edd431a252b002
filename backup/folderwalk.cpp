#include "backup/folderwalk.h"

#include "backup/utf8.h"

#include "platform/dirlisting.h"
#include "platform/fileaccess.h"
#include "platform/programfolder.h"

#include <algorithm>
#include <filesystem>

namespace salvenda::backup {

namespace {

using platform::DirectoryListing;
using platform::EntryKind;

const char* const kPathTooLong = "The specified path is too long";
const char* const kPathNotFound = "The specified path was not found";

using platform::separatorAfter;

// One folder being walked: its entries, their order, the next one to visit,
// and the lengths of its path and of its archive name in the walk's buffers.
struct Frame {
    DirectoryListing listing;
    std::vector<std::uint32_t> order;
    std::size_t next = 0;
    std::size_t pathSize = 0;
    std::size_t nameSize = 0;
};

WalkIssueKind goneOr(const platform::SystemError& error, WalkIssueKind otherwise)
{
    return error.is(platform::SystemError::Condition::NotFound) ? WalkIssueKind::Vanished : otherwise;
}

}  // namespace

std::string childPath(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    path.append(separatorAfter(folder)).append(name);
    return path;
}

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1024.0 / 1024.0; }

std::vector<NodeId> folderIdentities(const std::vector<std::string>& folders)
{
    // Known by their identity, another spelling of a folder's path, or a
    // link on the way to it, changes nothing.
    std::vector<NodeId> ids;
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        std::error_code resolveError;
        const std::filesystem::path real = std::filesystem::canonical(pathFromUtf8(folder), resolveError);
        if (resolveError)
            continue;
        platform::SystemError error;
        const platform::NodeInfo info = platform::examineNode(utf8FromPath(real), error);
        if (!error && info.type == platform::NodeType::Folder)
            ids.emplace_back(info.device, info.inode);
    }
    return ids;
}

std::string archiveTopName(const std::string& path)
{
    // The folder's own name, whatever separator the system writes ("docs"
    // for "/x/docs/" and for "C:\\x\\docs"): entry names are relative,
    // never a drive or a root.
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path full = fs::absolute(pathFromUtf8(path), ec);
    if (ec)
        full = pathFromUtf8(path);
    full = full.lexically_normal();
    if (!full.has_filename() && full.has_relative_path())
        full = full.parent_path();  // a trailing separator
    if (!full.has_relative_path())
        return {};  // a root: its entries are named from the root itself
    return utf8FromPath(full.filename()) + "/";
}

WalkResult walkFolder(const std::string& path, const WalkOptions& options)
{
    WalkResult result;
    const bool listing = static_cast<bool>(options.files);
    const bool entries = static_cast<bool>(options.entry);
    const std::size_t batchSize = options.batchSize > 0 ? options.batchSize : 1;

    FileBatch batch;
    auto flush = [&] {
        if (!batch.empty()) {
            // The receiver may keep the batch as long as the program runs
            // (the window's list does).
            batch.shrinkToFit();
            options.files(std::move(batch));
            batch = FileBatch();
        }
    };
    auto report = [&](WalkIssueKind kind, std::string where, platform::SystemError error) {
        if (options.issue)
            options.issue(WalkIssue {kind, std::move(where), std::move(error)});
    };
    auto leftOut = [&](const platform::NodeInfo& info) {
        return std::find(options.leaveOut.begin(), options.leaveOut.end(), NodeId(info.device, info.inode))
               != options.leaveOut.end();
    };

    // The frames stay allocated as the walk goes up and down, so each depth
    // reuses its buffers; `folder` is the path of the deepest open frame and
    // `name` its name in the archive.
    std::vector<Frame> frames;
    std::string folder = path;
    std::string name;
    auto read = [&](std::size_t depth) {
        if (frames.size() <= depth)
            frames.resize(depth + 1);
        Frame& frame = frames[depth];
        frame.next = 0;
        frame.pathSize = folder.size();
        frame.nameSize = name.size();
        const platform::SystemError error = platform::readDirectory(folder, options.measure, frame.listing);
        if (error)
            report(goneOr(error, WalkIssueKind::FolderUnreadable), folder, error);
        const DirectoryListing& entriesRead = frame.listing;
        frame.order.resize(entriesRead.size());
        for (std::size_t i = 0; i < frame.order.size(); ++i)
            frame.order[i] = static_cast<std::uint32_t>(i);
        std::sort(frame.order.begin(), frame.order.end(), [&entriesRead](std::uint32_t a, std::uint32_t b) {
            return entriesRead.name(a) < entriesRead.name(b);
        });
    };

    if (entries) {
        name = archiveTopName(path);
        if (!name.empty()) {
            // "<path>/." names the folder itself, also when the path is a link to it.
            platform::SystemError error;
            const platform::NodeInfo top = platform::examineNode(childPath(path, "."), error);
            if (!error)
                options.entry(WalkEntry {path, name, top});
        }
    }

    read(0);
    std::size_t depth = 0;
    for (;;) {
        Frame& frame = frames[depth];
        if (frame.next == frame.listing.size()) {
            if (depth == 0)
                break;
            --depth;
            folder.resize(frames[depth].pathSize);
            name.resize(frames[depth].nameSize);
            continue;
        }
        if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
            result.cancelled = true;
            break;
        }
        const std::size_t i = frame.order[frame.next++];
        const DirectoryListing::Entry& entry = frame.listing.entry(i);
        const std::string_view entryName = frame.listing.name(i);
        switch (entry.info.type) {
        case platform::NodeType::Missing: {
            const platform::SystemError error = frame.listing.error(i);
            report(goneOr(error, WalkIssueKind::Unreadable), childPath(folder, entryName), error);
            continue;
        }
        case platform::NodeType::Special:
            report(WalkIssueKind::SpecialFile, childPath(folder, entryName), {});
            continue;
        case platform::NodeType::Folder: {
            const std::size_t pathSize = folder.size();
            folder.append(separatorAfter(folder)).append(entryName);
            if (!options.leaveOut.empty()) {
                platform::SystemError error;
                const platform::NodeInfo self = options.measure ? entry.info : platform::examineNode(folder, error);
                if (!error && leftOut(self)) {
                    report(WalkIssueKind::LeftOut, folder, {});
                    folder.resize(pathSize);
                    continue;
                }
            }
            name.append(entryName).append("/");
            if (entries)
                options.entry(WalkEntry {folder, name, entry.info});
            if (options.enter && !options.enter(WalkEntry {folder, name, entry.info})) {
                folder.resize(pathSize);
                name.resize(frame.nameSize);
                continue;
            }
            read(++depth);  // may move the frames: `frame` and `entry` are not used after this
            continue;
        }
        case platform::NodeType::Regular:
        case platform::NodeType::Link:
            break;
        }
        if (options.measure && !options.leaveOut.empty() && leftOut(entry.info))
            continue;
        ++result.files;
        result.bytes += entry.size;
        if (listing) {
            batch.add(folder, separatorAfter(folder), entryName);
            if (batch.size() >= batchSize)
                flush();
        }
        if (entries) {
            const std::size_t pathSize = folder.size();
            const std::size_t nameSize = name.size();
            folder.append(separatorAfter(folder)).append(entryName);
            name.append(entryName);
            options.entry(WalkEntry {folder, name, entry.info});
            folder.resize(pathSize);
            name.resize(nameSize);
        }
    }
    if (listing)
        flush();
    return result;
}

double ObtenerMegasCarpeta(const std::string& Ruta, const std::atomic<bool>* cancel)
{
    // An empty path names no folder; it is not taken as the root.
    if (Ruta.empty())
        return 0.0;
    WalkOptions options;
    options.measure = true;
    options.cancel = cancel;
    return megabytes(walkFolder(Ruta, options).bytes);
}

void checkListablePath(const std::string& path)
{
    namespace fs = std::filesystem;
    if (!path.empty()) {
        std::error_code ec;
        const fs::path full = fs::absolute(pathFromUtf8(path), ec);
        if (!ec) {
            if (platform::SystemError error = platform::checkPathLength(utf8FromPath(full)))
                throw PathError(kPathTooLong, path, std::move(error));
        }
    }
    // An empty path names no folder; the system says so too.
    if (platform::SystemError error = platform::examineFolder(path)) {
        const bool tooLong = error.is(platform::SystemError::Condition::NameTooLong);
        throw PathError(tooLong ? kPathTooLong : kPathNotFound, path, std::move(error));
    }
}

WalkResult listFiles(const std::string& path, const FileBatchSink& sink, const std::atomic<bool>* cancel)
{
    checkListablePath(path);
    WalkOptions options;
    options.measure = false;
    options.files = sink;
    options.cancel = cancel;
    return walkFolder(path, options);
}

MeasuredListing measureAndList(const std::string& path, const FileBatchSink& sink, const std::atomic<bool>* cancel)
{
    WalkOptions options;
    options.files = sink;
    options.cancel = cancel;
    return measureAndList(path, std::move(options));
}

MeasuredListing measureAndList(const std::string& path, WalkOptions options)
{
    MeasuredListing measured;
    try {
        checkListablePath(path);
    } catch (const PathError& error) {
        measured.listingError = error;
        return measured;
    }
    options.measure = true;
    const WalkResult walk = walkFolder(path, options);
    measured.megas = megabytes(walk.bytes);
    measured.files = walk.files;
    measured.cancelled = walk.cancelled;
    return measured;
}

}  // namespace salvenda::backup
