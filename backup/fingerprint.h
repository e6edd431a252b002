#pragma once
// The fingerprint of a folder as it would be packed: a hash of the one walk's
// listing of the folder and of everything else that decides the archive's
// bytes. Two walks with the same fingerprint give the same archive, so a
// folder whose archive carries the fingerprint of today's walk need not be
// packed again.
//
// Each entry adds its name in the archive, type, size, modification time,
// change time, node number, permissions and, for a link, its target. The
// change time catches a file re-written with its size and modification time
// put back; the node number a file replaced by another one. The walk's issues
// are left out: an archive that missed an entry carries no fingerprint (see
// ZipOptions::incompleteComment).

#include "backup/archivetree.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace salvenda::backup {

// What besides the listing decides the archive's bytes.
struct FingerprintSettings {
    // Folders left out of the archive (the backup folder, the mirrors), as
    // given.
    std::vector<std::string> leaveOut;
    int level = 6;  // the deflate level
    std::size_t chunkSize = 0;  // the size of the pieces large files are compressed in
};

// The fingerprint of `listing` packed with `settings`, as 16 lowercase
// hexadecimal digits. Reads the target of every link in the listing.
std::string folderFingerprint(const TreeListing& listing, const FingerprintSettings& settings);

// The identity of one entry as the next archive of the folder compares it:
// the same fields as the fingerprint's, and the settings (`settingsSeed`),
// so that an entry packed with other settings never matches. `linkTarget`
// is a link's target (empty for anything else).
std::uint64_t settingsSeed(const FingerprintSettings& settings);
std::uint64_t entryIdentity(const TreeItem& item, const std::string& linkTarget, std::uint64_t seed);

}  // namespace salvenda::backup
