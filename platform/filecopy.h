#pragma once
// Replacing one file by a copy of another so that the destination is always
// either the old file or the complete new one. The copy is written under a
// temporary name in the destination's folder, made durable, and only then
// renamed over the destination. The content is copied with the fastest means
// the system offers between the two file systems (a shared-extent clone, an
// in-kernel copy) and plain reads and writes otherwise.

#include "platform/replacefile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace salvenda::platform {

// The step of a copy that failed; the window names it to the user.
enum class CopyStep {
    None,
    OpenSource,  // the source could not be opened or examined
    CreateTemp,  // the temporary file could not be created
    Transfer,  // reading the source or writing the copy failed
    Finish,  // the copy could not be given its times or made durable
    Replace,  // the copy could not be renamed over the destination
    ReadLink,  // the source link could not be read
    CreateLink,  // the link could not be created
};

struct CopyStatus {
    CopyStep step = CopyStep::None;
    int error = 0;  // errno, or 0 when the copy succeeded
    bool stopped = false;  // the progress callback asked to stop

    bool ok() const { return step == CopyStep::None && !stopped; }
};

// Called after each piece of content has been copied with the bytes of that
// piece; returns false to stop the copy (the destination is then left as it
// was and the temporary file removed). Pieces are sized to take a fraction of
// a second on the destination at hand (see copypieces.h), so that a stop is
// answered soon also on a slow drive.
using CopyProgress = std::function<bool(std::uint64_t bytes)>;

// Asked between the pieces of a long flush; false gives the flush up.
using KeepGoing = std::function<bool()>;

// A complete copy under its temporary name that has not yet replaced its
// destination. Dropping it removes the temporary file.
class PendingCopy {
public:
    PendingCopy() = default;
    ~PendingCopy();
    PendingCopy(PendingCopy&& other) noexcept;
    PendingCopy& operator=(PendingCopy&& other) noexcept;
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;

    bool valid() const { return m_fd >= 0; }
    // Makes the copy durable and renames it over `destination`, which must
    // lie in the same folder as the temporary file. The content is flushed in
    // pieces, asking `keepGoing` between them: a file that is still largely
    // unwritten (a slow drive, a network share) would otherwise hold a cancel
    // for as long as the whole flush takes. Given up, the copy is discarded,
    // the destination stays as it was and the status says `stopped`.
    CopyStatus commit(const std::filesystem::path& destination, const KeepGoing& keepGoing = {});
    // Removes the temporary file.
    void discard();

private:
    friend CopyStatus writeCopy(const std::filesystem::path&, const std::filesystem::path&, const CopyProgress&,
                                PendingCopy&);
    int m_fd = -1;
    std::filesystem::path m_temporary;
};

// Copies the regular file `source` (a link there is not followed) into the
// new file `temporary`, which must not exist, with the source's permission
// bits and modification time. On success `pending` holds the copy; on
// failure or when stopped the temporary file is gone. A source that is not a
// regular file is refused at OpenSource without waiting on it (a named pipe
// would otherwise wait for a writer for ever): EINVAL for a pipe, socket,
// device or folder, ELOOP for a link.
CopyStatus writeCopy(const std::filesystem::path& source, const std::filesystem::path& temporary,
                     const CopyProgress& progress, PendingCopy& pending);

// writeCopy and commit in one: on failure the destination is unchanged and
// the temporary file is gone.
CopyStatus replaceWithCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const std::filesystem::path& temporary, const CopyProgress& progress);

// Makes `destination` a symbolic link with the same target and modification
// time as the link `source`, through the temporary name `temporary`.
CopyStatus replaceWithLinkCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                               const std::filesystem::path& temporary);

// Sets the modification time of `path` (a link itself, not what it points to)
// to that of `model`. Returns errno, or 0.
int copyModificationTime(const std::filesystem::path& model, const std::filesystem::path& path);

}  // namespace salvenda::platform
