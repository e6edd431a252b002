#pragma once
// The one way a file is replaced atomically: it is written under a temporary
// name beside its target and renamed over the target only once it is
// complete and on disk, and then the folder is flushed too. Until then the
// target (an earlier version, if any) stays exactly as it was; a write that
// is given up removes the temporary file. The temporary name is
// ".<target name>.partial-XXXXXX" in the target's folder, the same for every
// writer (archives, mirror copies, settings files), so a leftover of a killed
// run is recognisable by that one rule (isLeftoverName) and
// removeLeftovers() can clear it.

#include "platform/systemerror.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace salvenda::platform {

class PendingCopy;

// Flushes to disk everything written to the file system that holds `path`
// (where the system offers that; elsewhere nothing is done).
SystemError flushFileSystem(const std::string& path);

class ReplaceFile {
public:
    ReplaceFile() = default;
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;
    ReplaceFile(ReplaceFile&& other) noexcept;
    ReplaceFile& operator=(ReplaceFile&& other) noexcept;
    ~ReplaceFile();  // discards an uncommitted file

    // Creates the temporary file beside `target`, with the target's
    // permission bits when it is a file already, else those a new file gets.
    // The error's path is the folder the file could not be created in.
    SystemError create(const std::string& target);

    // Appends all bytes at the current end.
    SystemError write(const std::byte* data, std::size_t size);
    // Overwrites bytes that were written before (header fix-ups).
    SystemError writeAt(const std::byte* data, std::size_t size, std::uint64_t offset);
    // Cuts the file back to `size` bytes; the next write appends there.
    SystemError truncate(std::uint64_t size);
    // Gives the file, before commit(), the modification time `seconds`
    // (since the epoch), which the rename keeps.
    SystemError setModificationTime(std::int64_t seconds);
    // Gives the file, before commit(), the 12 permission bits `bits` where
    // the system has them; a system without them (Windows) keeps its own
    // and says nothing.
    SystemError setPermissions(std::uint32_t bits);

    // Flushes to disk, renames over the target and flushes the folder. The
    // file stays held (locked) until it has its new name, so that no other
    // writer's removeLeftovers() takes it for a leftover. An error before the
    // rename leaves the target as it was (replaced() is false); one after it
    // (the close, the folder's flush) leaves the new file in place.
    SystemError commit();
    bool replaced() const { return replaced_; }
    // Off: commit() renames without flushing the file or its folder first,
    // for many new files of which none replaces anything (a restore into
    // an empty place), made durable together afterwards (flushFileSystem).
    // A file that replaces another must stay durable: renamed over it
    // unflushed, a crash could leave neither.
    bool durable = true;
    // Removes the temporary file (nothing happens to the target).
    void discard();

    // Called by commit() once the file is complete and on disk, right before
    // the rename, while the file is still held; tests run another writer's
    // clearing of leftovers there.
    std::function<void()> beforeRename;

    const std::string& target() const { return target_; }
    const std::string& temporaryPath() const { return temporary_; }
    // Identity of the temporary file, so a walk over the target's folder can
    // leave it out.
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }

    // Removes temporary files of earlier runs for `target` that no running
    // writer holds. Returns how many were removed.
    static int removeLeftovers(const std::string& target);
    // The same for every target in `folder` (not below it). A leftover that
    // could not be removed is told to `failed` with the system's reason.
    // Only regular files that no live writer holds go, and links of that name
    // (a link replaced through a temporary link never stays more than an
    // instant); anything else of such a name is someone else's and stays.
    static int removeLeftoversIn(
        const std::string& folder,
        const std::function<void(const std::string& name, const SystemError& error)>& failed = {});
    // True for a name of the temporary files' form (".<name>.partial-XXXXXX").
    static bool isLeftoverName(const std::string& name);
    // A new temporary path of that form beside `target`, for a replacement
    // that is not written as a file (a link); nothing is created.
    static std::string temporaryPathFor(const std::string& target);

private:
    friend class PendingCopy;  // copies straight into the temporary file

    static int removeUnlocked(const std::string& folder, const std::function<bool(const std::string&)>& matches,
                              const std::function<void(const std::string&, const SystemError&)>& failed = {});
    // The folder `target` is in, and how its temporary files' names begin
    // (".<target name>.partial-"), by the system's separators.
    static std::string folderOf(const std::string& target);
    static std::string leftoverPrefixOf(const std::string& target);

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool replaced_ = false;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

// Makes a folder's entries (creations, renames) durable. A file system that
// cannot flush a folder at all says so with an error that is no failure of
// ours (see the implementation); that counts as done.
SystemError syncFolder(const std::string& folder);

}  // namespace salvenda::platform
