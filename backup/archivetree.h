#pragma once
// The entries of one folder's archive, in the order they are written:
// each folder, then its content sorted by name, depth first. Links are
// entries of their own and never followed; special files are reported and
// left out.

#include "backup/zipwriter.h"
#include "platform/fileaccess.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace salvenda::backup {

struct TreeItem {
    std::string path;  // full path
    std::string name;  // name in the archive; folders end with '/'
    platform::NodeInfo info;  // as found by the walk (lstat)
};

struct TreeListing {
    std::vector<TreeItem> items;
    std::uint64_t fileBytes = 0;  // sum of the regular files' sizes
};

// Walks `source` (a folder; a link given as the source itself is followed).
// Entries are named relative to the source's parent; for "/" they are named
// relative to "/" itself. Nodes whose (device, inode) is in `leaveOut` are
// passed over: files silently (the archive being written, the one it
// replaces), folders with a LeftOut report (the backup folder, the mirrors).
// Returns false when `cancel` was set during the walk.
bool listArchiveTree(const std::string& source, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& leaveOut,
                     const std::function<void(ZipIssue)>& report, const std::atomic<bool>& cancel,
                     TreeListing& listing);

}  // namespace salvenda::backup
