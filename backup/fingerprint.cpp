#include "backup/fingerprint.h"

#include "platform/fileaccess.h"

#include <cstdio>

namespace salvenda::backup {

namespace {

// Raised whenever the archive's layout or the writer's choices change, so
// that archives of an earlier layout are packed again.
constexpr std::uint32_t kFormatVersion = 1;

// FNV-1a with 64 bits over a canonical byte stream: numbers as 8 bytes,
// little end first, texts with their length in front, so no two different
// listings give the same stream. The hash is not meant to withstand someone
// forging a collision (whoever can write into the folder can change the
// archive anyway); it only has to tell one state of a folder from the next,
// and at 64 bits an accidental collision between two states is out of reach.
// Short, well known and without a library.
class Fnv1a64 {
public:
    void bytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            m_hash ^= p[i];
            m_hash *= 0x100000001b3ULL;
        }
    }
    void number(std::uint64_t value)
    {
        unsigned char out[8];
        for (int i = 0; i < 8; ++i)
            out[i] = static_cast<unsigned char>(value >> (8 * i));
        bytes(out, sizeof out);
    }
    void signedNumber(std::int64_t value) { number(static_cast<std::uint64_t>(value)); }
    void text(const std::string& value)
    {
        number(value.size());
        bytes(value.data(), value.size());
    }
    std::uint64_t value() const { return m_hash; }

private:
    std::uint64_t m_hash = 0xcbf29ce484222325ULL;
};

// What packs a folder the same way: the format and the writer's settings.
void hashSettings(Fnv1a64& hash, const FingerprintSettings& settings)
{
    hash.number(kFormatVersion);
    hash.signedNumber(settings.level);
    hash.number(settings.chunkSize);
    hash.number(settings.leaveOut.size());
    for (const std::string& folder : settings.leaveOut)
        hash.text(folder);
}

// One walked node as the walk found it (a link's target aside).
void hashNode(Fnv1a64& hash, const TreeItem& item)
{
    const platform::NodeInfo& info = item.info;
    hash.text(item.name);
    hash.number(static_cast<std::uint64_t>(info.type));
    hash.number(info.size);
    hash.signedNumber(info.mtimeSeconds);
    hash.signedNumber(info.mtimeNanos);
    hash.signedNumber(info.ctimeSeconds);
    hash.signedNumber(info.ctimeNanos);
    // The node's number, not its file system's: that one may change from
    // one mount to the next (a removable drive) with nothing changed.
    hash.number(info.inode);
    hash.number(info.permissions);
}

}  // namespace

std::string folderFingerprint(const TreeListing& listing, const FingerprintSettings& settings)
{
    Fnv1a64 hash;
    hashSettings(hash, settings);
    hash.number(listing.items.size());
    for (const TreeItem& item : listing.items) {
        hashNode(hash, item);
        if (item.info.type == platform::NodeType::Link) {
            std::string target;
            // A target that cannot be read is told apart from every one that
            // can (the archive will miss that link, and carry no fingerprint).
            const bool read = !platform::readLinkTarget(item.path, target);
            hash.number(read ? 1 : 0);
            hash.text(target);
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash.value()));
    return text;
}

std::uint64_t settingsSeed(const FingerprintSettings& settings)
{
    Fnv1a64 hash;
    hashSettings(hash, settings);
    return hash.value();
}

std::uint64_t entryIdentity(const TreeItem& item, const std::string& linkTarget, std::uint64_t seed)
{
    Fnv1a64 hash;
    hash.number(seed);
    hashNode(hash, item);
    hash.text(linkTarget);
    return hash.value();
}

}  // namespace salvenda::backup
