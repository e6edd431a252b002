#pragma once
// The copy job's remote copier (backup/mirrorcopyjob.h) for the front ends:
// reads the mirror's address, opens its store with the options' S3 endpoint
// and region, and copies the backup folder into it (remotecopy.h), keeping
// the record of the uploads in the settings folder, never in the backup
// folder: "espejo-remoto-<hash of the address>.txt", one file per address.

#include "backup/mirrorcopyjob.h"
#include "remote/remotecopy.h"
#include "remote/remotestore.h"

#include <string>

namespace salvenda::remote {

// The record file of the mirror `mirrorText` in `settingsFolder`.
std::string recordFileFor(const std::string& settingsFolder, const std::string& mirrorText);

// The copy result the account reads, from a remote copy's: uploads as
// copies, failures with their fault and the service's words.
backup::MirrorCopyResult mirrorResultOf(const RemoteCopyResult& copy);

backup::RemoteCopier remoteCopier(StoreOptions options, std::string settingsFolder);

}  // namespace salvenda::remote
