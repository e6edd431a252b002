#pragma once
// Copying the backup folder into a remote mirror (an S3 bucket's prefix, an
// SFTP folder), by the folder copy's rules (backup/mirrorcopy.h):
//
// Every file of the backup folder, at any depth, that the remote lacks or
// holds with another size or content is uploaded under the same relative
// path; the store replaces a remote file only by a whole new one. The
// backup's temporary files, its run lock and an earlier copy's temporary
// files are never uploaded; neither is an archive that does not read back
// whole (ArchiveReadBack): the remote keeps what it has. Links and what is
// not a file are left out (a store holds files only).
//
// The remote is listed once per run. A file whose local size and
// modification time, and whose remote size and tag, are those the record
// file kept after its last upload is unchanged and costs nothing more; a
// file without such a record is compared by its checksum (S3's ETag, see
// localS3Tag) before anything is sent. A store without tags (SFTP) compares
// by size and the record only.
//
// Afterwards, and only when the backup folder holds a "versiones" folder and
// nothing failed, the versions that the backup folder pruned go from the
// remote too: a remote file under "versiones" whose name ends in ".zip",
// which the backup folder no longer holds, and whose comment (read from the
// file's tail) is a version's label. Nothing else is removed. A cancelled
// copy removes nothing.

#include "backup/archivecheck.h"
#include "backup/mirrorcopy.h"
#include "remote/remotestore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace salvenda::remote {

struct RemoteCopyFailure {
    std::string path;  // relative to the backup folder; empty for the remote as a whole (its listing)
    Fault fault = Fault::Other;
    std::string detail;  // the service's or the system's words
    // An archive that did not read back whole (not uploaded): what was found.
    std::optional<backup::ArchiveFault> damage;
    bool removal = false;  // a pruned version could not be removed
};

struct RemoteCopyHooks {
    std::function<void(const backup::CopyProgress&)> progress;
    const std::atomic<bool>* cancel = nullptr;
    backup::ArchiveReadBack* readBack = nullptr;  // shared between a job's mirrors; the copy makes one when none
    // The record of the files uploaded to this mirror (one line a file:
    // size, modification time in nanoseconds, remote tag, relative path);
    // none when empty. It lies outside the backup folder.
    std::string recordFile;
};

struct RemoteCopyResult {
    std::vector<RemoteCopyFailure> failures;
    bool cancelled = false;
    std::uint64_t filesUploaded = 0;
    std::uint64_t filesUnchanged = 0;
    std::uint64_t bytesUploaded = 0;
    std::vector<std::string> versionsRemoved;  // relative paths

    bool ok() const { return failures.empty() && !cancelled; }
};

RemoteCopyResult copyToRemote(const std::string& sourceFolder, RemoteStore& store, const RemoteCopyHooks& hooks = {});

// The comment of the ZIP archive whose last bytes are `tail`; nothing when
// no end record is found there.
std::optional<std::string> zipCommentOfTail(const std::string& tail);

}  // namespace salvenda::remote
