#pragma once
// Replacing one file by a copy of another so that the destination is always
// either the old file or the complete new one. The copy is written through
// the atomic replacement of the destination (replacefile.h: a temporary file
// beside it, flushed, renamed over it, the folder flushed). The content is
// copied with the fastest means the system offers between the two file
// systems (a shared-extent clone, an in-kernel copy) and plain reads and
// writes otherwise; the copy keeps the source's permission bits, where the
// destination's file system has them, and its modification time. Paths are
// UTF-8; only the implementation turns them into the system's form.

#include "platform/replacefile.h"
#include "platform/systemerror.h"

#include <cstdint>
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
    SystemError error;  // why the step failed; none when the copy succeeded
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

// A complete copy in the temporary file of its destination's replacement
// that has not yet replaced the destination. Dropping it removes the
// temporary file.
class PendingCopy {
public:
    PendingCopy() = default;
    PendingCopy(PendingCopy&& other) noexcept = default;
    PendingCopy& operator=(PendingCopy&& other) noexcept = default;
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;

    bool valid() const { return !m_file.temporaryPath().empty(); }
    const std::string& temporaryPath() const { return m_file.temporaryPath(); }
    // Makes the copy durable and renames it over its destination. The content
    // is flushed in pieces, asking `keepGoing` between them: a file that is
    // still largely unwritten (a slow drive, a network share) would otherwise
    // hold a cancel for as long as the whole flush takes (Windows flushes a
    // file in one call only: its one look comes before it). Given up, the copy
    // is discarded, the destination stays as it was and the status says
    // `stopped`.
    CopyStatus commit(const KeepGoing& keepGoing = {});
    // Removes the temporary file.
    void discard() { m_file.discard(); }

private:
    friend CopyStatus writeCopy(const std::string&, const std::string&, const CopyProgress&, PendingCopy&);
    int handle() const { return m_file.fd_; }
    // commit()'s last step, once the content is durable: the rename over
    // the destination (and the folder's flush); the copy is discarded when
    // it fails.
    CopyStatus replaceDestination();
    ReplaceFile m_file;
};

// Copies the regular file `source` (a link there is not followed) into the
// replacement of `destination`, whose folder must exist. On success
// `pending` holds the copy; on failure or when stopped the temporary file is
// gone and the destination untouched. A source that is not a regular file is
// refused at OpenSource without waiting on it (a named pipe would otherwise
// wait for a writer for ever): the condition is IsLink for a link, IsAFolder
// for a folder and NotAFile for a pipe, socket or device.
CopyStatus writeCopy(const std::string& source, const std::string& destination, const CopyProgress& progress,
                     PendingCopy& pending);

// writeCopy and commit in one: on failure the destination is unchanged and
// the temporary file is gone.
CopyStatus replaceWithCopy(const std::string& source, const std::string& destination,
                           const CopyProgress& progress = {});

// Makes `destination` a symbolic link with the same target and modification
// time as the link `source`, through a temporary link of the replacement's
// naming rule beside it.
CopyStatus replaceWithLinkCopy(const std::string& source, const std::string& destination);

// A symbolic link made under a temporary name of the replacement's naming
// rule beside its destination, with its own modification time, and renamed
// over the destination by commit(). Dropped uncommitted, the temporary link
// is removed. Windows makes links only with a privilege or in developer
// mode, and a link text written on another system points nowhere there:
// create() refuses with NotSupported.
class PendingLink {
public:
    PendingLink() = default;
    PendingLink(const PendingLink&) = delete;
    PendingLink& operator=(const PendingLink&) = delete;
    ~PendingLink() { discard(); }

    SystemError create(const std::string& destination, const std::string& target, std::int64_t mtimeSeconds);
    // Renames the link over the destination (a link or a file there is
    // replaced, never followed) and flushes the folder.
    SystemError commit();
    void discard();

private:
    std::string m_destination;
    std::string m_temporary;
};

// Gives the folder `path` (not a link: refused with IsLink) the 12
// permission bits `bits` where the system has them; Windows keeps its own.
SystemError setFolderPermissions(const std::string& path, std::uint32_t bits);

// Gives the folder `path` (not a link: refused with IsLink) the
// modification time `seconds` (since 1970-01-01 UTC).
SystemError setFolderTime(const std::string& path, std::int64_t seconds);

// Sets the modification time of `path` (a link itself, not what it points to)
// to that of `model`.
SystemError copyModificationTime(const std::string& model, const std::string& path);

}  // namespace salvenda::platform
