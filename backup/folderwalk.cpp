#include "backup/folderwalk.h"

#include "platform/dirlisting.h"
#include "platform/fileaccess.h"

#include <filesystem>

namespace salvenda::backup {

namespace {

using platform::DirectoryListing;
using platform::EntryKind;

const char* const kPathTooLong = "The specified path is too long";
const char* const kPathNotFound = "The specified path was not found";

bool endsInSeparator(std::string_view folder)
{
    if (folder.empty())
        return false;
    const char last = folder.back();
#ifdef _WIN32
    return last == '\\' || last == '/' || last == ':';
#else
    return last == '/';
#endif
}

std::string_view separatorAfter(std::string_view folder)
{
    if (endsInSeparator(folder))
        return {};
#ifdef _WIN32
    return "\\";
#else
    return "/";
#endif
}

// One folder being walked: its entries, the next one to visit, and the length
// of its path in the walk's path buffer.
struct Frame {
    DirectoryListing listing;
    std::size_t next = 0;
    std::size_t pathSize = 0;
};

}  // namespace

std::string childPath(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    path.append(separatorAfter(folder)).append(name);
    return path;
}

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1024.0 / 1024.0; }

WalkResult walkFolder(const std::string& path, const WalkOptions& options)
{
    WalkResult result;
    const bool listing = static_cast<bool>(options.files);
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

    // The frames stay allocated as the walk goes up and down, so each depth
    // reuses its buffers; `folder` is the path of the deepest open frame.
    std::vector<Frame> frames;
    std::string folder = path;
    auto read = [&](std::size_t depth) {
        if (frames.size() <= depth)
            frames.resize(depth + 1);
        Frame& frame = frames[depth];
        frame.next = 0;
        frame.pathSize = folder.size();
        const platform::SystemError error = platform::readDirectory(folder, options.measure, frame.listing);
        if (error && options.unreadable)
            options.unreadable(folder, error);
    };

    read(0);
    std::size_t depth = 0;
    for (;;) {
        Frame& frame = frames[depth];
        if (frame.next == frame.listing.size()) {
            if (depth == 0)
                break;
            --depth;
            folder.resize(frames[depth].pathSize);
            continue;
        }
        if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
            result.cancelled = true;
            break;
        }
        const std::size_t i = frame.next++;
        const DirectoryListing::Entry& entry = frame.listing.entry(i);
        const std::string_view name = frame.listing.name(i);
        if (entry.kind == EntryKind::Directory) {
            folder.append(separatorAfter(folder)).append(name);
            read(++depth);  // may move the frames: `frame` is not used after this
            continue;
        }
        ++result.files;
        result.bytes += entry.size;
        if (listing) {
            batch.add(folder, separatorAfter(folder), name);
            if (batch.size() >= batchSize)
                flush();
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
        const fs::path full = fs::absolute(fs::path(std::u8string(path.begin(), path.end())), ec);
        if (!ec) {
            const std::u8string text = full.u8string();
            if (platform::SystemError error = platform::checkPathLength(std::string(text.begin(), text.end())))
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
    MeasuredListing measured;
    try {
        checkListablePath(path);
    } catch (const PathError& error) {
        measured.listingError = error;
        return measured;
    }
    WalkOptions options;
    options.measure = true;
    options.files = sink;
    options.cancel = cancel;
    const WalkResult walk = walkFolder(path, options);
    measured.megas = megabytes(walk.bytes);
    measured.files = walk.files;
    measured.cancelled = walk.cancelled;
    return measured;
}

}  // namespace salvenda::backup
