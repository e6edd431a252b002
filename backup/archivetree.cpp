/*
 * Turns a folder walk into a TreeListing: collectTree installs the callbacks that fill it, and
 * listArchiveTree runs a walk with them.
 */
#include "backup/archivetree.h"

#include <utility>

namespace salvenda::backup {

void collectTree(WalkOptions& options, TreeListing& listing)
{
    // Both callbacks hold `listing` by reference, so it must outlive the walk. An entry callback
    // set earlier is replaced, not chained.
    options.entry = [&listing](const WalkEntry& entry) {
        listing.items.push_back({std::string(entry.path), std::string(entry.name), entry.info});
        if (entry.info.type == platform::NodeType::Regular)
            listing.fileBytes += entry.info.size;
    };
    // The earlier callback moves into the new one before being overwritten.
    options.issue = [&listing, also = std::move(options.issue)](const WalkIssue& issue) {
        listing.issues.push_back(issue);
        if (also)
            also(issue);
    };
}

WalkResult listArchiveTree(const std::string& source, const std::vector<NodeId>& leaveOut,
                           const std::atomic<bool>* cancel, TreeListing& listing)
{
    WalkOptions options;
    options.measure = true;
    options.cancel = cancel;
    options.leaveOut = leaveOut;
    collectTree(options, listing);
    return walkFolder(source, options);
}

}  // namespace salvenda::backup
