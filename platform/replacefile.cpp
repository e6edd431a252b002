#include "platform/replacefile.h"

// What every system's replacement does alike: moving the object, the one
// naming rule that tells a leftover of ours, and which leftovers go.

#include <utility>

namespace salvenda::platform {

namespace {

// The six characters after the prefix, from mkostemp's alphabet.
bool isNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

ReplaceFile::ReplaceFile(ReplaceFile&& other) noexcept
    : beforeRename(std::move(other.beforeRename))
    , target_(std::move(other.target_))
    , temporary_(std::exchange(other.temporary_, std::string()))
    , fd_(std::exchange(other.fd_, -1))
    , replaced_(other.replaced_)
    , device_(other.device_)
    , inode_(other.inode_)
{
    durable = other.durable;
}

ReplaceFile& ReplaceFile::operator=(ReplaceFile&& other) noexcept
{
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, std::string());
        fd_ = std::exchange(other.fd_, -1);
        replaced_ = other.replaced_;
        device_ = other.device_;
        inode_ = other.inode_;
        beforeRename = std::move(other.beforeRename);
        durable = other.durable;
    }
    return *this;
}

ReplaceFile::~ReplaceFile() { discard(); }

int ReplaceFile::removeLeftovers(const std::string& target)
{
    const std::string prefix = leftoverPrefixOf(target);
    return removeUnlocked(folderOf(target), [&](const std::string& name) {
        return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 && isLeftoverName(name);
    });
}

int ReplaceFile::removeLeftoversIn(const std::string& folder,
                                   const std::function<void(const std::string& name, const SystemError& error)>& failed)
{
    return removeUnlocked(
        folder, [](const std::string& name) { return isLeftoverName(name); }, failed);
}

bool ReplaceFile::isLeftoverName(const std::string& name)
{
    // "." + a name of at least one character + ".partial-" + six characters.
    static const std::string marker = ".partial-";
    if (name.size() < 1 + 1 + marker.size() + 6 || name[0] != '.')
        return false;
    const std::size_t at = name.size() - 6 - marker.size();
    if (name.compare(at, marker.size(), marker) != 0)
        return false;
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
        if (!isNameCharacter(name[i]))
            return false;
    }
    return true;
}

}  // namespace salvenda::platform
