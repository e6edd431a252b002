#pragma once
// The one walk of a folder tree: it measures the tree, lists its files for
// the window and gives every entry to whoever packs it.
//
// The walk visits every entry of the tree, hidden ones included, depth first,
// each folder's names sorted by their bytes: a folder's files and the
// contents of its subfolders come interleaved, each subfolder walked at the
// point where it is met. Links are never followed: a link (to a file or to a
// folder) counts with its own length and is listed like a file, so a link loop
// or a link to "/" cannot make a walk endless or huge. Special files (pipes,
// sockets, devices) are reported and neither counted nor listed. A folder
// that cannot be read contributes nothing. Folders whose identity is in the
// leave-out set (the backup folder, the mirrors) are passed over with all
// they hold, and reported.
//
// Listed paths begin with the folder path exactly as given; a "/" is put
// between it and a name unless the path already ends in one ("/" gives
// "/etc", not "//etc").
//
// Everything here is reentrant: no shared state, so walks may run on any
// thread, several at a time.

#include "backup/patherror.h"
#include "platform/fileaccess.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace salvenda::backup {

// Listed paths in a batch: UTF-8 texts one after another in one buffer, so a
// million paths cost a few large blocks and not a million small ones.
class FileBatch {
public:
    std::size_t size() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    std::string_view path(std::size_t i) const
    {
        const std::size_t begin = i == 0 ? 0 : m_ends[i - 1];
        return std::string_view(m_text).substr(begin, m_ends[i] - begin);
    }
    // Total bytes of the texts.
    std::size_t textSize() const { return m_text.size(); }

    void add(std::string_view path)
    {
        m_text.append(path);
        m_ends.push_back(m_text.size());
    }
    // Adds one path made of the pieces joined as they stand.
    void add(std::string_view first, std::string_view second, std::string_view third)
    {
        m_text.append(first).append(second).append(third);
        m_ends.push_back(m_text.size());
    }
    // Gives back the room the buffers grew into beyond their content, before
    // the batch is kept for long.
    void shrinkToFit()
    {
        m_text.shrink_to_fit();
        m_ends.shrink_to_fit();
    }

private:
    std::string m_text;
    std::vector<std::size_t> m_ends;
};

// Receives the listed paths, one batch after another, in walk order.
using FileBatchSink = std::function<void(FileBatch&&)>;

// A node's identity: its file system's number and its own number there.
using NodeId = std::pair<std::uint64_t, std::uint64_t>;

// The identities of the folders at `folders` (links on the way resolved), for
// a walk's leave-out set; paths that name no folder are dropped.
std::vector<NodeId> folderIdentities(const std::vector<std::string>& folders);

// One entry of the tree as the walk meets it.
struct WalkEntry {
    // Its full path: the walked path as given, a separator, the names below.
    std::string_view path;
    // Its name in an archive of the tree: relative to the walked folder's
    // parent ("Documentos/carta.txt"; relative to "/" for the root), with
    // "/" between names and after a folder's.
    std::string_view name;
    // As the walk found it (links not followed). With `measure` off only the
    // type is known.
    const platform::NodeInfo& info;
};

enum class WalkIssueKind {
    FolderUnreadable,  // a folder whose content cannot be read (or not to its end)
    Vanished,  // a file or folder that disappeared during the walk
    Unreadable,  // an entry that cannot be examined
    SpecialFile,  // a socket, pipe or device: not listed
    LeftOut,  // a folder of the leave-out set: passed over
};

struct WalkIssue {
    WalkIssueKind kind;
    std::string path;
    platform::SystemError error;  // what the system said, when it said anything
};

struct WalkOptions {
    // Examine every entry (one system call per entry): lengths, times,
    // permissions and identities; without it the walk only lists, and
    // `bytes` stays 0.
    bool measure = true;
    // Receives the paths of all entries that are not folders; none: nothing
    // is listed.
    FileBatchSink files;
    // Paths per batch handed to `files` (the last batch may be smaller).
    std::size_t batchSize = 16384;
    // Checked before every entry; when it turns true the walk stops at once
    // and the result says it was cancelled.
    const std::atomic<bool>* cancel = nullptr;
    // Folders passed over with all they hold. Nodes that are not folders are
    // passed over silently (an archive being written inside the tree); those
    // are only known when `measure` is on.
    std::vector<NodeId> leaveOut;
    // Receives every entry kept, in walk order: the walked folder itself
    // first (named "Documentos/"; none for the root), then each file, link
    // and folder below it. The strings live until the call returns.
    std::function<void(const WalkEntry&)> entry;
    // Asked before the walk goes into a folder of the tree (after `entry`
    // was told about it); false passes over its content, unreported.
    std::function<bool(const WalkEntry&)> enter;
    // Told about what the walk passes over and why (see WalkIssueKind). The
    // walk goes on.
    std::function<void(const WalkIssue&)> issue;
};

struct WalkResult {
    std::uint64_t bytes = 0;  // sum of the lengths of all files and links
    std::uint64_t files = 0;  // files and links (special files left out)
    bool cancelled = false;
};

// Walks the tree under `path` (UTF-8; a link given as the path itself is
// followed). Makes no checks of its own: a path that is not a readable
// folder gives an empty result. Throws only what the callbacks throw.
WalkResult walkFolder(const std::string& path, const WalkOptions& options);

// Megabytes of 1,048,576 bytes: the lengths of all files in the tree, hidden
// ones included. Never fails: what cannot be read counts as empty, and so
// does an empty path.
double ObtenerMegasCarpeta(const std::string& Ruta, const std::atomic<bool>* cancel = nullptr);

// The megabytes of a byte count, as ObtenerMegasCarpeta gives them.
double megabytes(std::uint64_t bytes);

// The checks a listing makes before it walks. Throws PathError with
//   "The specified path is too long"   the full path is longer than the
//                                      system takes, or one of its names is
//                                      (NameTooLong);
//   "The specified path was not found" no folder exists at the path (also
//                                      for an empty path or a file), with
//                                      what the system said.
void checkListablePath(const std::string& path);

// Lists every file of the tree into `sink`, after the checks above; when one
// fails, nothing is listed and PathError is thrown.
WalkResult listFiles(const std::string& path, const FileBatchSink& sink, const std::atomic<bool>* cancel = nullptr);

// One walk that serves both the size and the listing, with the results of
// ObtenerMegasCarpeta followed by listFiles. When the listing's checks fail,
// nothing is walked or listed, the size is 0 (what ObtenerMegasCarpeta gives
// for such a path) and the failure is returned rather than thrown, so the
// caller can show the size before the error.
struct MeasuredListing {
    double megas = 0;
    std::uint64_t files = 0;
    bool cancelled = false;
    std::optional<PathError> listingError;
};
MeasuredListing measureAndList(const std::string& path, const FileBatchSink& sink,
                               const std::atomic<bool>* cancel = nullptr);
// The same with every option of the walk (`measure` is taken as on).
MeasuredListing measureAndList(const std::string& path, WalkOptions options);

// The name under which the tree at `path` lies in an archive: its last name
// once the path is made absolute and normal, with a "/" after it; empty for
// the root.
std::string archiveTopName(const std::string& path);

// The path of an entry named `name` in the folder `folder`, as the walk
// builds it.
std::string childPath(std::string_view folder, std::string_view name);

}  // namespace salvenda::backup
