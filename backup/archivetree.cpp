#include "backup/archivetree.h"

#include "platform/systemerror.h"

#include <algorithm>

namespace salvenda::backup {

namespace {

using Condition = platform::SystemError::Condition;

struct Walker {
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& leaveOut;
    const std::function<void(ZipIssue)>& report;
    const std::atomic<bool>& cancel;
    TreeListing& listing;

    bool left(const platform::NodeInfo& info) const
    {
        return std::find(leaveOut.begin(), leaveOut.end(), std::make_pair(info.device, info.inode)) != leaveOut.end();
    }

    // Lists the content of the folder `path` whose entries are named
    // `prefix` + name. Returns false on cancel.
    bool walkFolder(const std::string& path, const std::string& prefix)
    {
        std::vector<std::string> names;
        const platform::SystemError error =
            platform::listFolder(path, [&](const std::string& name) { names.push_back(name); });
        if (error)
            report({error.is(Condition::NotFound) ? ZipIssueKind::Vanished : ZipIssueKind::FolderUnreadable,
                    path,
                    error,
                    {}});
        std::sort(names.begin(), names.end());
        const std::string base = path == "/" ? std::string() : path;
        for (const auto& name : names) {
            if (cancel.load(std::memory_order_relaxed))
                return false;
            const std::string child = base + "/" + name;
            platform::SystemError statError;
            const platform::NodeInfo info = platform::examineNode(child, statError);
            if (statError) {
                report({statError.is(Condition::NotFound) ? ZipIssueKind::Vanished : ZipIssueKind::Unreadable,
                        child,
                        statError,
                        {}});
                continue;
            }
            if (left(info)) {
                // A folder is left out only when asked; say so.
                if (info.type == platform::NodeType::Folder)
                    report({ZipIssueKind::LeftOut, child, {}, "asked to be left out"});
                continue;
            }
            switch (info.type) {
            case platform::NodeType::Regular:
                listing.items.push_back({child, prefix + name, info});
                listing.fileBytes += info.size;
                break;
            case platform::NodeType::Link:
                listing.items.push_back({child, prefix + name, info});
                break;
            case platform::NodeType::Folder:
                listing.items.push_back({child, prefix + name + "/", info});
                if (!walkFolder(child, prefix + name + "/"))
                    return false;
                break;
            case platform::NodeType::Special:
                report({ZipIssueKind::SpecialFile, child, {}, "not a regular file, folder or link"});
                break;
            case platform::NodeType::Missing:
                break;
            }
        }
        return true;
    }
};

}  // namespace

bool listArchiveTree(const std::string& source, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& leaveOut,
                     const std::function<void(ZipIssue)>& report, const std::atomic<bool>& cancel, TreeListing& listing)
{
    Walker walker {leaveOut, report, cancel, listing};
    if (source == "/")
        return walker.walkFolder("/", "");
    // "<source>/." names the folder itself, also when the source is a link to it.
    platform::SystemError error;
    const platform::NodeInfo top = platform::examineNode(source + "/.", error);
    const std::string topName = source.substr(source.find_last_of('/') + 1) + "/";
    listing.items.push_back({source, topName, top});
    return walker.walkFolder(source, topName);
}

}  // namespace salvenda::backup
