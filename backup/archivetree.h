#pragma once
// The entries of one folder's archive, in the order they are written: each
// folder, then its content sorted by name, depth first, as the one walk of
// the tree (folderwalk.h) meets them. Links are entries of their own and
// never followed; special files are reported and left out.

#include "backup/folderwalk.h"
#include "platform/fileaccess.h"

#include <cstdint>
#include <string>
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
    std::vector<WalkIssue> issues;  // what the walk passed over, in walk order
};

// Makes the walk given `options` keep its entries and issues in `listing`
// (an issue callback already set is still called).
void collectTree(WalkOptions& options, TreeListing& listing);

// Walks `source` (a folder; a link given as the source itself is followed)
// into `listing`, with every entry examined. Entries are named relative to
// the source's parent; for "/" they are named relative to "/" itself. Nodes
// whose identity is in `leaveOut` are passed over: files silently (the
// archive being written, the one it replaces), folders with a LeftOut issue
// (the backup folder, the mirrors).
WalkResult listArchiveTree(const std::string& source, const std::vector<NodeId>& leaveOut,
                           const std::atomic<bool>* cancel, TreeListing& listing);

}  // namespace salvenda::backup
