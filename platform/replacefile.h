#pragma once
// A file written under a temporary name beside its target and renamed over
// the target only once it is complete and on disk. Until then the target (an
// earlier version, if any) stays exactly as it was; a write that is given up
// removes the temporary file. The temporary name is
// ".<target name>.partial-XXXXXX" in the target's folder, so a leftover of a
// killed run is recognisable and removeLeftovers() can clear it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace salvenda::platform {

class ReplaceFile {
public:
    ReplaceFile() = default;
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;
    ~ReplaceFile();  // discards an uncommitted file

    // Creates the temporary file beside `target`. Returns 0 or the system's
    // error code; failedPath() then names what could not be created.
    int create(const std::string& target);

    // Appends all bytes at the current end. Returns 0 or an error code.
    int write(const std::byte* data, std::size_t size);
    // Overwrites bytes that were written before (header fix-ups).
    int writeAt(const std::byte* data, std::size_t size, std::uint64_t offset);
    // Cuts the file back to `size` bytes; the next write appends there.
    int truncate(std::uint64_t size);

    // Flushes to disk, renames over the target and flushes the folder.
    int commit();
    // Removes the temporary file (nothing happens to the target).
    void discard();

    const std::string& temporaryPath() const { return temporary_; }
    // Identity of the temporary file, so a walk over the target's folder can
    // leave it out.
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }

    // Removes temporary files of earlier runs for `target` that no running
    // writer holds. Returns how many were removed.
    static int removeLeftovers(const std::string& target);
    // The same for every target in `folder` (not below it). A leftover that
    // could not be removed is told to `failed` with the system's code.
    static int removeLeftoversIn(const std::string& folder,
                                 const std::function<void(const std::string& name, int error)>& failed = {});
    // True for a name of the temporary files' form (".<name>.partial-XXXXXX").
    static bool isLeftoverName(const std::string& name);

private:
    static int removeUnlocked(const std::string& folder, const std::function<bool(const std::string&)>& matches,
                              const std::function<void(const std::string&, int)>& failed = {});

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

}  // namespace salvenda::platform
