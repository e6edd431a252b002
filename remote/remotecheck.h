#pragma once
// The check of a remote mirror (an S3 bucket's prefix, an SFTP folder), for
// the check of the copies (backup/verify.h): each archive and version of the
// backup folder that passed there is compared with the remote's copy, and
// unless only checking, a copy that is missing or differs is sent again.
//
// How a remote copy is compared, without trusting the record of uploads:
// - S3: by the checksum the service keeps (its ETag, which it computed from
//   the bytes it received and checked against each part's Content-MD5)
//   against the local copy's (localS3Tags), and the size;
// - SFTP: by reading the remote file back whole and comparing its MD5 with
//   the local copy's, and the size.
//
// A heal is an upload of the backup folder's copy, which just passed, with
// the store's own guarantees (remotestore.h): the remote file is replaced
// only by the whole new one. A remote that cannot be listed (keys, bucket,
// network) is reported unavailable with its fault; a fault of the whole
// remote during the heals stops the rest, which stay unhealed with it.

#include "backup/verify.h"
#include "remote/remotestore.h"

namespace salvenda::remote {

// The check's remote checker, for stores opened with `options`.
backup::RemoteChecker remoteChecker(StoreOptions options);

// Checks the remote mirror `store` against `copies` of `backupFolder`
// (see backup::RemoteChecker).
void checkRemoteMirror(RemoteStore& store, const std::string& backupFolder, const std::vector<backup::GoodCopy>& copies,
                       bool checkOnly, backup::PlaceReport& report, const backup::VerifyProgressFunction& progress,
                       const std::atomic<bool>& cancel);

}  // namespace salvenda::remote
